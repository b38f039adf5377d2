/*
 * Checks how channel states are taken from message text, reported as changed or unchanged, and
 * listed again as text. Update reads lines into the input and output channels and the autonomous
 * line, and ListText turns the stored values back into a listing. Each fixture case starts from a
 * freshly reset state, whereas SourceState keeps its records in a process-wide list that the last
 * test clears before and after use.
 */
#include "programs/control_state.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

class ControlStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ControlState::Reset(&state_); }
  std::string List() {
    char out[kStateListSize];
    ControlState::ListText(&state_, out, sizeof out);
    return out;
  }
  ControlState state_{};
};

TEST_F(ControlStateTest, ResetNamesTheChannelsAndEmptiesTheValues) {
  EXPECT_STREQ("in1", state_.inputs[0].name);
  EXPECT_STREQ("in16", state_.inputs[15].name);
  EXPECT_STREQ("out1", state_.outputs[0].name);
  EXPECT_STREQ("out16", state_.outputs[15].name);
  // Fills the state first, since the checks after the second Reset would prove nothing on one that
  // is already empty. Channel numbers start at 1, so in3 is inputs[2].
  ControlState::Update(&state_, "Ok get: in3 on\nmode autonomous");
  ControlState::Reset(&state_);
  EXPECT_STREQ("", state_.inputs[2].value);
  EXPECT_STREQ("", state_.autonomous);
}

TEST_F(ControlStateTest, UpdateStoresChannelLinesAndReportsOnlyChanges) {
  struct Step {
    const char* text;
    bool changed;
    const char* channel;  // "in3", "out2", ...
    const char* value;
  };
  // The steps share one state and depend on their order: the second reports no change because the
  // first stored the same text. In a failed reply the '?' moves to the front of the value. A
  // rejected line such as ": in17 x" must leave the stored values alone.
  const Step steps[] = {
      {"Ok get: in3 on", true, "in3", "in3 on"},
      {"Ok get: in3 on", false, "in3", "in3 on"},
      {"?get: in3 err", true, "in3", "?in3 err"},
      {": out2 off", true, "out2", "out2 off"},
      {": in17 x", false, "in3", "?in3 err"},
      // A listing line whose fourth character is a blank is no channel line.
      {": o ut2 x", false, "out2", "out2 off"},
      // "get: " at the very start of the line does not count.
      {"get: in4 on", false, "in4", ""},
      // The word must follow a blank (or '?').
      {"Ok get: xin5 on", false, "in5", ""},
      {"Ok get: out16 1", true, "out16", "out16 1"},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(s.changed, ControlState::Update(&state_, s.text)) << s.text;
    const ControlChannel* set =
        s.channel[0] == 'i' ? state_.inputs : state_.outputs;
    // Skips the letters "in" or "out": "out16" gives 16, which is index 15.
    int number = std::stoi(s.channel + (s.channel[0] == 'i' ? 2 : 3));
    EXPECT_STREQ(s.value, set[number - 1].value) << s.text;
  }
}

TEST_F(ControlStateTest, UpdateTakesEveryLineOfAListing) {
  // One changed line is enough for a true result. The carriage returns must not end up in the
  // values, or the same lines without them would count as changes.
  EXPECT_TRUE(ControlState::Update(
      &state_, "Ok get: list :\r\n: in1 on\r\n\r\n: out1 off\n:.\n"));
  EXPECT_STREQ("in1 on", state_.inputs[0].value);
  EXPECT_STREQ("out1 off", state_.outputs[0].value);
  EXPECT_FALSE(ControlState::Update(&state_, ": in1 on\n: out1 off\n"));
  EXPECT_FALSE(ControlState::Update(&state_, ""));
}

TEST_F(ControlStateTest, AutonomousLineIsKeptCutAndComparedCut) {
  EXPECT_TRUE(ControlState::Update(&state_, "pump autonomous mode"));
  EXPECT_STREQ("pump autonomous mode", state_.autonomous);
  EXPECT_FALSE(ControlState::Update(&state_, "pump autonomous mode"));
  std::string longLine = " autonomous" + std::string(200, 'x');
  EXPECT_TRUE(ControlState::Update(&state_, longLine.c_str()));
  EXPECT_EQ(longLine.substr(0, kAutonomousSize - 1), state_.autonomous);
  // The line has 211 characters and is stored cut. The comparison must use the cut text too, or
  // each repeat would be reported as a change.
  EXPECT_FALSE(ControlState::Update(&state_, longLine.c_str()));
  // "autonomous" without the blank before it is not such a line.
  EXPECT_FALSE(ControlState::Update(&state_, "autonomous"));
}

TEST_F(ControlStateTest, LongValuesAreCutToTheField) {
  std::string line = "Ok get: in2 " + std::string(100, 'v');
  EXPECT_TRUE(ControlState::Update(&state_, line.c_str()));
  // Name and value share 15 characters: "in2 " leaves room for 11, and "?in2 " leaves room for 10.
  EXPECT_EQ(std::string("in2 ") + std::string(11, 'v'), state_.inputs[1].value);
  EXPECT_FALSE(ControlState::Update(&state_, line.c_str()));
  std::string failed = "?get: in2 " + std::string(100, 'e');
  EXPECT_TRUE(ControlState::Update(&state_, failed.c_str()));
  EXPECT_EQ(std::string("?in2 ") + std::string(10, 'e'),
            state_.inputs[1].value);
}

TEST_F(ControlStateTest, ListTextOfAnEmptyStateIsHeadAndEnd) {
  EXPECT_EQ("Ok get: list :\n:.\n", List());
}

TEST_F(ControlStateTest, ListTextGivesInputsThenOutputsInChannelOrder) {
  ControlState::Update(&state_, ": out1 on\n: in9 off\n: in2 on\n");
  EXPECT_EQ("Ok get: list :\n: in2 on\n: in9 off\n: out1 on\n:.\n", List());
  // A full state fits the room named for it; a small buffer is cut.
  for (int i = 0; i < kChannelCount; ++i) {
    // Fifteen letters after the name overfill the value, so each channel holds its longest text
    // and the listing reaches its greatest length.
    std::string in =
        ": in" + std::to_string(i + 1) + " " + std::string(15, 'a');
    std::string out =
        ": out" + std::to_string(i + 1) + " " + std::string(15, 'b');
    ControlState::Update(&state_, (in + "\n" + out).c_str());
  }
  std::string full = List();
  EXPECT_EQ(":.\n", full.substr(full.size() - 3));
  char small[20];
  // The result counts the characters written without the terminating zero: 15 for the head line
  // and 4 for ": in".
  EXPECT_EQ(19u, ControlState::ListText(&state_, small, sizeof small));
  EXPECT_EQ(std::string("Ok get: list :\n: in"), small);
}

TEST(SourceStateTest, OneRecordPerLoginCutToSevenCharacters) {
  ClearSourceStates();
  ControlState* a = SourceState("op1");
  ControlState* b = SourceState("op2");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, SourceState("op1"));
  EXPECT_STREQ("op1", a->login);
  // The lookup cuts the login as well, so logins that agree in their first seven characters share
  // one record.
  ControlState* longer = SourceState("controller9");
  EXPECT_STREQ("control", longer->login);
  EXPECT_EQ(longer, SourceState("control"));
  // A new record starts with named channels.
  EXPECT_STREQ("in1", b->inputs[0].name);
  ClearSourceStates();
  EXPECT_EQ(nullptr, SourceStates);
}

}  // namespace
}  // namespace qv

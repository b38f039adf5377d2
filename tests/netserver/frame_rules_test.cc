// The netserver's checks on the frames nodes send: the source must be the
// sender's own, and a workstation needs the right for what a frame does.
#include "netserver/frame_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "commands/file_block.h"
#include "message/control_message.h"
#include "message/frame.h"
#include "tests/netserver/server_fixture.h"
#include "tests/support/run_folder.h"

namespace qv {
namespace {

TEST(FrameRulesTest, SourceMustNameTheSendersLogin) {
  Abonent op1;
  op1.login = "op1";
  const struct {
    const char* source;
    bool own;
  } cases[] = {
      {"op1!AQA", true},   {"op1#AQA", true},        {"op1", true},
      {"op1!", true},      {"op1!AQA\nCnote", true},  // an unterminated field
                                                      // ends at its line feed
      {"op1x!AQA", false}, {"op!AQA", false},        {"OP1!AQA", false},
      {"_Net", false},     {"srv1:", false},         {"-", false},
      {"", false},         {"op2!AQA", false},       {"op1\n", true},
      {"xop1!AQA", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SourceIsOwn(op1, c.source), c.own) << c.source;
  EXPECT_FALSE(SourceIsOwn(op1, nullptr));
}

std::string Block(int16_t code, const std::string& name) {
  char out[kFileBlockSize];
  int32_t n = WriteFileBlock(out, sizeof out, code, 0, 0x105, name.data(),
                             static_cast<int32_t>(name.size()));
  return std::string(out, n > 0 ? n : 0);
}

TEST(FrameRulesTest, RightsByTypeAndByWhatTheFrameDoes) {
  const std::string write = Block(kBlockWriteRequest, "x.txt");
  const std::string read = Block(kBlockReadRequest, "x.txt");
  const uint32_t lastOf2 = 2 | kLastPieceFlag;
  const struct {
    const char* type;
    std::string data;
    uint32_t piece;
    int32_t byContent;  // needed with the content rules
    int32_t byType;     // needed by the type alone
  } cases[] = {
      {"ctl", "x", 0, 0x20, 0x20},
      {"alm", "x", 0, 0x200, 0x200},
      {"sys", "boottime", 0, kRightAdmin, kRightAdmin},
      {"Flw", write, 0, kRightCfgWrite, kRightCfgWrite},
      {"Flw", read, 0, kRightCfgWrite, kRightCfgWrite},
      {"Flr", read, 0, 0, 0},
      {"Flr", write, 0, kRightCfgWrite, 0},
      {"Flr", write, 1, kRightCfgWrite, 0},  // the first piece of a split one
      {"Flr", write, lastOf2, 0, 0},         // its data come after piece 1's
      {"Flr", std::string("\x05", 1), 0, 0, 0},  // too short to be served
      {"Flr", Block(kBlockData, "bytes"), 0, 0, 0},
      {"dir", "Mkdir x", 0, kRightCfgWrite, 0},
      {"dir", "Mkdir", 0, kRightCfgWrite, 0},
      {"dir", std::string("Mkdir\0x", 7), 0, kRightCfgWrite, 0},
      {"dir", "Mkdirs x", 0, 0, 0},
      {"dir", " Mkdir x", 0, 0, 0},  // the node takes no leading blank
      {"dir", "Ls /etc", 0, 0, 0},
      {"dir", "Ok Mkdir x", 0, 0, 0},
      {"note", write, 0, 0, 0},  // nobody serves a block of another type
  };
  for (const auto& c : cases) {
    QVMsg view{};
    view.type = c.type;
    view.piece = c.piece;
    std::string data = c.data;
    view.data = &data[0];
    view.length = static_cast<int32_t>(data.size());
    EXPECT_EQ(RoutingRightNeeded(view, true), c.byContent)
        << c.type << " " << c.data << " piece " << c.piece;
    EXPECT_EQ(RoutingRightNeeded(view, false), c.byType)
        << c.type << " " << c.data << " piece " << c.piece;
  }
}

class FrameRulesServerTest : public ServerFixture {
 protected:
  // op5: a workstation with cfgwrite and no other right.
  void AddWriter() {
    WriteRegistry(std::string(DefaultRegistry()) +
                  "<Arm login=\"op5\" pass=\"o5\" cfgwrite=\"true\"/>\n");
    LoadRegistry();
  }
};

TEST_F(FrameRulesServerTest,
       ForgedSourcesAreDroppedCountedAndLoggedOnceASecond) {
  TestNode& op1 = Connect("op1", "o1");
  TestNode& op3 = Connect("op3", "o3");
  TestNode& pump = Connect("pump3", "p3");
  pump.SendAs("_Net", "op1", "_Net", "detach op3!AQA");
  pump.SendAs("op3!AQA", "op1", "note", "as op3");
  pump.SendAs("srv1:", "op1", "synfo", "Ok boottime: 01.01.1970 00:00:00");
  pump.SendAs("pump3#AQB", "op1", "note", "own login, another host code");
  pump.Send("op1", "note", "own name");
  Pump();
  EXPECT_EQ(Got(op1, "note"), (std::vector<std::string>{
                                  "own login, another host code", "own name"}));
  EXPECT_TRUE(Got(op1, "synfo").empty());
  EXPECT_FALSE(op1.HasControl("detach op3!AQA"));
  EXPECT_TRUE(Got(op3, "note").empty());
  EXPECT_EQ(test::Count(log_.Text(), "frame with the source"), 1);
  EXPECT_TRUE(
      log_.Contains(" [warn]: pump3: frame with the source \"_Net\" dropped"));
  // A new second: the next one is logged again.
  NextSecond();
  pump.SendAs("op1!AQA", "op3", "note", "as op1");
  Pump();
  EXPECT_TRUE(Got(op3, "note").empty());
  EXPECT_EQ(test::Count(log_.Text(), "frame with the source"), 2);
  EXPECT_EQ(NetServer().forgedSources, 4u);

  op1.Send(kNetName, "sys", "astat");
  Pump();
  const std::string astat = Got(op1, "synfo").back();
  const std::size_t at = astat.find(": pump3 ");
  ASSERT_NE(at, std::string::npos) << astat;
  EXPECT_NE(astat.find(" forged=4\n", at), std::string::npos) << astat;
  EXPECT_EQ(astat.find("forged"), astat.find(" forged=4\n", at) + 1)
      << "only the forger's line carries a count: " << astat;
}

TEST_F(FrameRulesServerTest, WorkstationRightsFollowWhatTheFrameDoes) {
  AddWriter();
  TestNode& pump = Connect("pump3", "p3");
  TestNode& op4 = Connect("op4", "o4");   // no rights
  TestNode& op5 = Connect("op5", "o5");   // cfgwrite only
  TestNode& cfg = Connect("cfgX", "cx");  // not a workstation
  const std::string write = Block(kBlockWriteRequest, "x.txt");
  const std::string read = Block(kBlockReadRequest, "x.txt");
  op4.Send("pump3", "Flr", write);
  op4.Send("pump3", "Flr", read);
  op4.Send("pump3", "dir", "Mkdir made");
  op4.Send("pump3", "dir", "Ls");
  op5.Send("pump3", "Flr", write);
  op5.Send("pump3", "dir", "Mkdir made5");
  cfg.Send("pump3", "dir", "Mkdir madeX");
  Pump();
  EXPECT_EQ(Got(pump, "Flr"), (std::vector<std::string>{read, write}));
  EXPECT_EQ(Got(pump, "dir"),
            (std::vector<std::string>{"Ls", "Mkdir made5", "Mkdir madeX"}));

  // By type alone the write request and the Mkdir pass.
  NetServer().rightsByContent = false;
  op4.Send("pump3", "Flr", write);
  op4.Send("pump3", "dir", "Mkdir made");
  op4.Send("pump3", "Flw", write);  // "Flw" needs cfgwrite either way
  Pump();
  EXPECT_EQ(Got(pump, "Flr").size(), 3u);
  EXPECT_EQ(Got(pump, "dir").back(), "Mkdir made");
}

}  // namespace
}  // namespace qv

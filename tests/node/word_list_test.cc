// WordList splitting and the address lists of server slots.
#include "node/word_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/failure.h"
#include "node/address_list.h"
#include "node/node_lifecycle.h"
#include "node/node_state.h"
#include "node/server_slot.h"

namespace qv {
namespace {

// With cutting each word ends at its separator; without it a word runs on to the end of the text.
// In both modes the run of two blanks counts as one gap, so three words come out.
TEST(WordListTest, SplitsAtSeparatorsWithAndWithoutCutting) {
  // Split may write into the text it is given, so the input is a writable array and not a string
  // literal.
  char cut[] = "one:two  three";
  WordList words;
  ASSERT_EQ(words.Split(cut, " :", true), 3);
  EXPECT_STREQ(words.Word(0), "one");
  EXPECT_STREQ(words.Word(1), "two");
  EXPECT_STREQ(words.Word(2), "three");
  // An index past the last word reads as an empty string, not as null; EXPECT_STREQ would fail on
  // null.
  EXPECT_STREQ(words.Word(3), "");

  // Word(1) starts at "two" and keeps the rest of the line, which suits a last field that may
  // itself hold blanks.
  char kept[] = "one:two  three";
  ASSERT_EQ(words.Split(kept, " :", false), 3);
  EXPECT_STREQ(words.Word(1), "two  three");
  EXPECT_STREQ(kept, "one two  three");  // the colon became a blank
}

// A carriage return or line feed ends the scan, even as the first character: "\r\nword" has no
// words, and in "a b\nc" the c is not reached. Leading tabs are skipped although the separator set
// holds only a blank.
TEST(WordListTest, EdgeTexts) {
  struct Case {
    const char* text;
    int count;
    const char* last;  // the last word, with cutting
  } cases[] = {
      {"", 0, ""},         {"   \t ", 0, ""},
      {"\r\nword", 0, ""}, {"\tname srv1 -1\r\n", 3, "-1"},
      {"a b\nc", 2, "b"},  {"single", 1, "single"},
  };
  for (const Case& c : cases) {
    // Each case splits its own copy, since the table points at literals. For an empty string
    // &text[0] is the terminator, which is valid to pass.
    std::string text = c.text;
    WordList words;
    EXPECT_EQ(words.Split(&text[0], " ", true), c.count) << c.text;
    if (c.count > 0) {
      EXPECT_STREQ(words.Word(c.count - 1), c.last) << c.text;
    }
  }
  WordList none;
  EXPECT_EQ(none.Split(nullptr, " ", true), 0);
}

// The first character of a word is never examined as a separator, so a
// separator that follows a gap stays in the word instead of making an empty
// one.
TEST(WordListTest, SeparatorRightAfterAGapStaysInTheWord) {
  // In "a :b" the blank ends the first word, in "a::b" the first colon does. Either way the next
  // character starts the second word, so the remaining colon is kept.
  for (const char* given : {"a :b", "a::b"}) {
    std::string text = given;
    WordList words;
    ASSERT_EQ(words.Split(&text[0], " :", true), 2) << given;
    EXPECT_STREQ(words.Word(0), "a") << given;
    EXPECT_STREQ(words.Word(1), ":b") << given;
  }
}

// Recording stops at twenty words: of the numbers 1 to 25, those from 21 on are dropped and the
// count is 20, not 25.
TEST(WordListTest, NumbersAndTheTwentiethWord) {
  std::string text;
  for (int i = 1; i <= 25; ++i) text += std::to_string(i) + " ";
  WordList words;
  ASSERT_EQ(words.Split(&text[0], " ", true), 20);
  EXPECT_EQ(words.Number(0), 1);
  EXPECT_EQ(words.Number(19), 20);  // the last recorded word ends at its blank
  // Index 20 is one past the record and reads as 0, so a caller cannot tell a missing number from
  // a real zero without the count.
  EXPECT_EQ(words.Number(20), 0);
  // Uncut, Word(1) is "-1  1A2 ctl"; Number still gives -1 because reading stops at the blank.
  char masks[] = "masks -1  1A2 ctl";
  ASSERT_EQ(words.Split(masks, " :", false), 4);
  EXPECT_EQ(words.Number(1), -1);
}

TEST(AddressListTest, ReadsAddressesAndLowBitMasks) {
  AddressList list{};
  ParseAddressList(&list, "10.0.0.5/24 10.0.1.0/24");
  EXPECT_EQ(list.address[0], 0x0500000Au);
  EXPECT_EQ(list.address[1], 0x0001000Au);
  EXPECT_EQ(list.mask[0], 0x00FFFFFFu);
  EXPECT_EQ(list.mask[1], 0x00FFFFFFu);

  // A mask of n sets the low n bits of the value, so /20 gives (1 << 20) - 1 = 0x000FFFFF. A
  // length of 0 or above 32, or no mask at all, gives 0.
  struct Case {
    const char* mask;
    uint32_t value;
  } masks[] = {{"/20", 0x000FFFFFu},
               {"/8", 0xFFu},
               {"/16", 0xFFFFu},
               {"/32", 0xFFFFFFFFu},
               {"/0", 0},
               {"/33", 0},
               {"", 0}};
  for (const Case& c : masks) {
    AddressList one{};
    ParseAddressList(&one, (std::string("127.0.0.1") + c.mask).c_str());
    EXPECT_EQ(one.mask[0], c.value) << c.mask;
    EXPECT_EQ(one.address[0], 0x0100007Fu);
  }
}

TEST(AddressListTest, RefusesWhatDoesNotResolve) {
  AddressList list{};
  // A marker in an entry that no text here reaches; it shows later whether a call cleared or
  // overwrote the list.
  list.address[3] = 77;
  ParseAddressList(&list, "");  // empty: unchanged
  EXPECT_EQ(list.address[3], 77u);
  struct Case {
    const char* text;
    const char* failure;
  } cases[] = {
      {"   ", "Addr: No IP given"},
      {"no.such.host.invalid", "Bad IP: no.such.host.invalid"},
      {"0.0.0.0/8", "Bad IP: 0.0.0.0"},
  };
  for (const Case& c : cases) {
    try {
      ParseAddressList(&list, c.text);
      // ADD_FAILURE records the failure without throwing, so the remaining cases still run.
      ADD_FAILURE() << c.text << " accepted";
    } catch (const Failure& failure) {
      EXPECT_STREQ(failure.what(), c.failure);
    }
  }
  // Entries beyond the words given keep their values.
  ParseAddressList(&list, "127.0.0.1");
  EXPECT_EQ(list.address[3], 77u);
  // An over-long text is read up to its bound, never beyond.
  std::string huge(5000, '1');
  EXPECT_THROW(ParseAddressList(&list, huge.c_str()), Failure);
}

// Slots and login live in node state shared by the whole process, so it is reset before and after
// each test to keep one test's assignments out of the next.
class AssignServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NodeStateReset();
    SetHostedMode(true);
  }
  void TearDown() override { NodeStateReset(); }
};

// The port as a number in host order, from the link's network order.
unsigned HostPort(const ServerSlot* slot) {
  // Reading the two bytes, high one first, works on any host: 1117 is stored as 04 5D, and 4 * 256
  // + 93 = 1117.
  const unsigned char* b =
      reinterpret_cast<const unsigned char*>(&slot->link.port);
  return unsigned(b[0]) << 8 | b[1];
}

// A missing port and port 0 both become 1117. A port above 65535 keeps its low 16 bits: 70000 -
// 65536 = 4464.
TEST_F(AssignServerTest, PortsAndNumbers) {
  struct Case {
    const char* address;
    unsigned port;
  } cases[] = {{"127.0.0.1", 1117},
               {"127.0.0.1:0", 1117},
               {"127.0.0.1:2000", 2000},
               {"127.0.0.1:70000", 4464}};
  for (const Case& c : cases) {
    // The same slot is assigned in every round, so each assignment must fully replace the one
    // before.
    ASSERT_TRUE(AssignServer(3, c.address, "pw")) << c.address;
    const ServerSlot* slot = SlotByNumber(3);
    EXPECT_EQ(HostPort(slot), c.port) << c.address;
    EXPECT_STREQ(slot->addressText, "127.0.0.1");
    EXPECT_STREQ(slot->serverName, "unknown");
    EXPECT_EQ(slot->switchState, 0);
    EXPECT_GT(slot->link.socket, 0);
    EXPECT_EQ(Node().lastSocket, slot->link.socket);
  }
  // A bad slot number or an empty address is refused through the return value, but a name that
  // does not resolve throws, so callers must handle both.
  EXPECT_FALSE(AssignServer(11, "127.0.0.1", "pw"));
  EXPECT_FALSE(AssignServer(0, "127.0.0.1", "pw"));
  EXPECT_FALSE(AssignServer(2, "", "pw"));
  EXPECT_THROW(AssignServer(2, "no.such.host.invalid", "pw"), Failure);
}

TEST_F(AssignServerTest, SwitchNeedsAnAddressAndAKnownMode) {
  EXPECT_FALSE(SwitchServer(4, 1));  // never assigned
  EXPECT_EQ(SlotByNumber(4)->switchState, 0);
  ASSERT_TRUE(AssignServer(4, "127.0.0.1:3000", "pw"));
  // A refused mode or slot number leaves the assignment usable: the switch to 1 below still
  // succeeds.
  EXPECT_FALSE(SwitchServer(4, 2));
  EXPECT_FALSE(SwitchServer(12, 1));
  EXPECT_TRUE(SwitchServer(4, 1));
  EXPECT_EQ(SlotByNumber(4)->switchState, 1);
  EXPECT_EQ(SlotByNumber(4)->serverNumber, 4);
  EXPECT_TRUE(SwitchServer(4, 0));
  EXPECT_EQ(SlotByNumber(4)->switchState, 0);
}

TEST_F(AssignServerTest, LoginNeedsALetterFirst) {
  EXPECT_TRUE(AssignLogin("op1"));
  EXPECT_STREQ(Node().login, "op1");
  EXPECT_STREQ(Node().nodeName, "-");
  // The first bad login follows a good one, so the empty result shows that a refusal clears the
  // stored login and does not keep "op1".
  for (const char* bad : {"1op", "", "-x"}) {
    EXPECT_FALSE(AssignLogin(bad)) << bad;
    EXPECT_STREQ(Node().login, "");
  }
  EXPECT_FALSE(AssignLogin(nullptr));
  // An over-long login is accepted and cut to 31 characters, not refused.
  std::string longLogin(100, 'L');
  EXPECT_TRUE(AssignLogin(longLogin.c_str()));
  EXPECT_EQ(std::strlen(Node().login), 31u);
}

TEST_F(AssignServerTest, HandlerMaskAndDoubling) {
  EXPECT_EQ(HandlerDisable(32), 0x0FFFFFFFu & ~32u);
  // Disabling nothing returns the same mask, so bit 32 stays off from the call before.
  EXPECT_EQ(HandlerDisable(0), 0x0FFFFFFFu & ~32u);
  DoublingInit(-1, 5);
  EXPECT_EQ(Node().defaultDoubling, 1);
  OnceTimeDoubling(2, 0);
  EXPECT_EQ(Node().onceDoubling, 2);
}

}  // namespace
}  // namespace qv

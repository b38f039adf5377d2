// The node's reports on its servers, with the slot fields set directly.
#include "node/server_queries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commands/reply_buffer.h"
#include "message/frame.h"
#include "node/node_commands.h"
#include "node/node_state.h"
#include "node/remote_sender.h"
#include "node/server_slot.h"
#include "qvnode.h"
#include "transport/sockets.h"

namespace qv {
namespace {

// 127.0.0.1 and port 1117 in network order.
const uint32_t kLoopback = [] {
  // The bytes are copied as they lie in memory, so the word is in network order whatever the
  // host's byte order; a plain integer literal would be right on one kind of host only.
  const unsigned char b[4] = {127, 0, 0, 1};
  uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}();
const uint16_t kPort1117 = [] {
  // High byte first: 0x04 * 256 + 0x5D = 1024 + 93 = 1117.
  const unsigned char b[2] = {0x04, 0x5D};
  uint16_t v;
  std::memcpy(&v, b, 2);
  return v;
}();

// The slots and the node's state are global to the process, so both are reset before and after
// each test. A test fills slots by hand with Slot and compares a report's whole text through Run,
// without any login.
class ServerQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NodeStateReset();
    for (int n = 1; n <= kServerSlotCount; ++n) ResetSlot(SlotByNumber(n));
    // The filler is not NUL, so a text that ends inside the buffer was ended by the report itself.
    report_.assign(kReportSize, '\xAA');
  }
  void TearDown() override {
    for (int n = 1; n <= kServerSlotCount; ++n) ResetSlot(SlotByNumber(n));
    NodeStateReset();
  }

  // Slot n switched on with its server's name and address; connected when
  // `who` is given (its link open, that who list).
  ServerSlot* Slot(int n, const char* name, const char* who = nullptr) {
    // An empty `who` is not the same as none: "" opens the link and leaves the list empty, while
    // nullptr leaves the slot switched on but not connected. The names are copied with strcpy, so
    // callers must pass texts that fit the slot's fields.
    ServerSlot* slot = SlotByNumber(n);
    slot->serverNumber = n;
    slot->switchState = 1;
    std::strcpy(slot->serverName, name);
    slot->link.address = kLoopback;
    slot->link.port = kPort1117;
    if (who != nullptr) {
      // Each slot opens with a different number, 0x2000 for slot 2 and 0x3000 for slot 3.
      slot->link.Open(0x1000u * n);
      std::strcpy(slot->whoList, who);
    }
    return slot;
  }

  // Runs a report into the big buffer and checks its result is its length.
  template <typename F>
  std::string Run(F report) {
    // Comparing the result with strlen catches a wrong count as well as a NUL inside the text.
    int32_t n = report(&report_[0], kReportSize);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(report_.data()));
    // A negative result has already failed the check above; it becomes an empty text here, since
    // as a length it would turn into a huge unsigned number.
    return std::string(report_.data(), n > 0 ? n : 0);
  }

  // Run hands out a copy of the text because the next report writes over this buffer.
  std::string report_;
};

// These two fix the last argument of WhoReport, which gives them the same signature as the other
// reports. Run needs that to call them, and the braced list in ReportsStayInsideTheirBuffers needs
// it to have one element type.
int32_t Who0(char* b, int32_t c) { return WhoReport(b, c, false); }
int32_t Who1(char* b, int32_t c) { return WhoReport(b, c, true); }

// The heads differ in form: most reports close with the line ":.", but ListReport has no closing
// line, and AstatReport has neither head nor end and so is empty here.
TEST_F(ServerQueriesTest, ReportsWithNoServerAreHeadsAlone) {
  EXPECT_EQ(Run(ServersReport), "Ok servers :\n:.\n");
  EXPECT_EQ(Run(Who0), "Ok who 0 :\n:.\n");
  EXPECT_EQ(Run(Who1), "Ok who 1 :\n:.\n");
  EXPECT_EQ(Run(ListReport), "Ok list:");
  EXPECT_EQ(Run(DiffReport), "Ok diff :\n:.\n");
  EXPECT_EQ(Run(CrossCheckReport), "Ok check :\n:.\n");
  EXPECT_EQ(Run(AstatReport), "");
  EXPECT_EQ(Run(AstatList), "Ok astat :\n:.\n");
  EXPECT_EQ(Run(RemotesReport), "Ok remotes :\n:.\n");
  EXPECT_EQ(ApplMask(), 0);
  // The "x" shows that the call empties the buffer rather than leaving it as it was.
  char mask[8] = "x";
  EXPECT_EQ(ApplMaskText(mask, sizeof mask), 0);
  EXPECT_STREQ(mask, "");
}

TEST_F(ServerQueriesTest, StatusLineTellsConnectSyncingAndOff) {
  ServerSlot* one = Slot(1, "srv1", "a#AAA");
  one->loginTime = 1356998405;  // 01.01.2013 00:00:05 UTC
  one->link.bytesIn = 10;
  // In and out differ so that the expected "10/20" also fixes their order, received before sent.
  one->link.bytesOut = 20;
  std::strcpy(one->checksumText, "1A2B");
  Slot(3, "srv3");  // switched on, not connected
  char line[200];
  // The 38 is 8 for the right-aligned name, 1, 7 for the state, 1, 15 for the right-aligned
  // address, 1 for the colon, 4 for the port and 1 for the closing blank; the NUL is not counted.
  EXPECT_EQ(ServerStatLine(3, line, sizeof line, false), 38);
  EXPECT_STREQ(line, "    srv3 SYNCING       127.0.0.1:1117 ");
  // The last argument adds the login time, the byte counts and the checksum text. A slot that has
  // not logged in has a login time of 0, which the full report prints as 01.01.1970.
  ServerStatLine(1, line, sizeof line, true);
  EXPECT_STREQ(line,
               "    srv1 CONNECT       127.0.0.1:1117 01.01.2013 00:00:05 "
               "10/20 1A2B");
  // Off, and numbers outside 1..10: nothing.
  for (int n : {2, 0, 11, -1}) {
    // Without the junk, an answer of 0 that left the line unwritten could pass for an empty one.
    std::strcpy(line, "junk");
    EXPECT_EQ(ServerStatLine(n, line, sizeof line, true), 0) << n;
    EXPECT_STREQ(line, "") << n;
  }
  // Slot 2 is off and left out; the numbering keeps its gap.
  EXPECT_EQ(Run(ServersReport),
            "Ok servers :\n"
            ": 1.     srv1 CONNECT       127.0.0.1:1117 01.01.2013 00:00:05 "
            "10/20 1A2B\n"
            ": 3.     srv3 SYNCING       127.0.0.1:1117 01.01.1970 00:00:00 "
            "0/0 \n"
            ":.\n");
}

// With who 0 each name is cut at its '#' or '!' and followed by a blank, so "a#AAA b!BBB" becomes
// "a b " with the blank at the end; with who 1 the list is printed as it stands.
TEST_F(ServerQueriesTest, WhoListsLoginPartsOrFullNamesOfConnectedSlots) {
  Slot(1, "srv1", "a#AAA b!BBB");
  Slot(2, "srv2");  // not connected: no presence line
  Slot(3, "srv3", "a#AAA");
  char line[100];
  EXPECT_EQ(ServerWhoLine(2, line, sizeof line, true), 0);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(Run(Who0),
            "Ok who 0 :\n: 1.     srv1: a b \n: 3.     srv3: a \n:.\n");
  EXPECT_EQ(Run(Who1),
            "Ok who 1 :\n: 1.     srv1: a#AAA b!BBB\n: 3.     srv3: a#AAA\n"
            ":.\n");
}

// Names are compared by login part: b#W on slot 5 adds nothing because b#Y on slot 2 already gave
// b. The two blanks before c belong to the exact text.
TEST_F(ServerQueriesTest, ListIsTheUnionInOrderOfFirstSight) {
  Slot(2, "srv2", "a#X b#Y");
  Slot(5, "srv5", "c#Z a#X b#W");
  EXPECT_EQ(Run(ListReport), "Ok list: a b  c");
}

// n2 is on all three servers and stays out; n1 is on servers 1 and 3, so the line names server 2,
// which lacks it.
TEST_F(ServerQueriesTest, DiffNamesTheServerThatMissesANode) {
  Slot(1, "srv1", "n1#A n2#B");
  Slot(2, "srv2", "n2#B");
  Slot(3, "srv3", "n1#A n2#B");
  EXPECT_EQ(Run(DiffReport), "Ok diff :\n: srv2: n1\n:.\n");
}

TEST_F(ServerQueriesTest, DiffDoesNotTakeTheServerNameForANode) {
  // A node named like a server is still missed on the server that lacks it.
  Slot(1, "srv1", "srv2#A");
  // The line for this slot begins with "srv2:", so looking for the node's name in the text written
  // so far would find it there and lose the entry.
  Slot(2, "srv2", "x#B");
  EXPECT_EQ(Run(DiffReport), "Ok diff :\n: srv1: x\n: srv2: srv2\n:.\n");
}

// x is listed as x#AAA and as x!BBB, which makes one pair, reported once from the lower slot; y
// has the same full name on both and is not reported.
TEST_F(ServerQueriesTest, CrossCheckReportsOneLoginUnderTwoFullNames) {
  Slot(1, "srv1", "x#AAA y#QQQ");
  Slot(2, "srv2", "y#QQQ x!BBB");
  EXPECT_EQ(Run(CrossCheckReport), "Ok check :\n: srv1:x#AAA srv2:x!BBB\n:.\n");
}

TEST_F(ServerQueriesTest, AstatGivesOneOkLinePerConnectedSlot) {
  Slot(4, "srv4", "a#A");
  std::string text = Run(AstatReport);
  // rfind with start 0 can match only at the beginning, so this is a prefix test; the counters
  // that follow are left unchecked.
  EXPECT_EQ(text.rfind("Ok astat: srv4:\n", 0), 0u) << text;
  EXPECT_EQ(text.back(), '\n');
  // The search starts at 1 to step over the head just checked, so finding none means there is a
  // single line head.
  EXPECT_EQ(text.find("Ok astat", 1), std::string::npos);
  std::string list = Run(AstatList);
  EXPECT_EQ(list.rfind("Ok astat :\n: 4. srv4 0 ", 0), 0u) << list;
  EXPECT_EQ(list.substr(list.size() - 4), "\n:.\n");
  EXPECT_EQ(list.find("sends_refused"), std::string::npos);
  // Once a send found no room, the list ends with their count.
  Node().sendsRefused = 3;
  list = Run(AstatList);
  // The expected ending is 22 characters long, its three line feeds included.
  EXPECT_EQ(list.substr(list.size() - 22), "\n: sends_refused=3\n:.\n") << list;
}

// op2 is also the beginning of op22, so a match has to cover the whole login part. The mark
// decides the kind: op2 with '!' is a workstation, op1 and op22 with '#' are not.
TEST_F(ServerQueriesTest, FullNameAndWorkstationComeFromTheWhoLists) {
  Slot(1, "srv1", "op1#AAA");
  Slot(2, "srv2", "op2!BBB op22#CCC");
  char name[64];
  EXPECT_EQ(FullNameOf(name, sizeof name, "op2"), 7);
  EXPECT_STREQ(name, "op2!BBB");
  EXPECT_EQ(FullNameOf(name, sizeof name, "op22"), 8);
  EXPECT_STREQ(name, "op22#CCC");
  EXPECT_EQ(FullNameOf(name, sizeof name, "nobody"), 0);
  EXPECT_STREQ(name, "");
  // A server address is given back unchanged, known or not.
  EXPECT_EQ(FullNameOf(name, sizeof name, "elsewhere:"), 10);
  EXPECT_STREQ(name, "elsewhere:");
  EXPECT_TRUE(IsWorkstation("op2"));
  EXPECT_FALSE(IsWorkstation("op1"));
  EXPECT_FALSE(IsWorkstation("op22"));
  EXPECT_FALSE(IsWorkstation("nobody"));
}

TEST_F(ServerQueriesTest, StatisticReadsAndResetsCounters) {
  SocketsBytesSent = 5;
  SocketsBytesReceived = 7;
  // The count sent is in the upper 32 bits and the count received in the lower. Reading clears
  // both, so the second call gives 0.
  EXPECT_EQ(ServerStatistic(0), (uint64_t{5} << 32) | 7);
  EXPECT_EQ(ServerStatistic(0), 0u);
  ServerSlot* slot = Slot(2, "srv2", "a#A");
  slot->link.bytesOut = 3;
  slot->link.bytesIn = 4;
  // A slot's number selects its link's own counters, packed and cleared in the same way as those
  // of number 0.
  EXPECT_EQ(ServerStatistic(2), (uint64_t{3} << 32) | 4);
  EXPECT_EQ(ServerStatistic(2), 0u);
  EXPECT_EQ(ServerStatistic(11), 0u);
  EXPECT_EQ(ServerStatistic(3), 0u);
}

// The rights in Node() count only while a slot is connected. The mask text comes from the lowest
// connected slot that has one: first slot 3, as slot 2's is empty, then slot 2 once it is filled.
// Slot 1's text is passed over throughout.
TEST_F(ServerQueriesTest, MasksNeedAConnectedSlot) {
  Node().nodeRights = 0x31;
  ServerSlot* off = Slot(1, "srv1");
  std::strcpy(off->maskText, "not connected");
  EXPECT_EQ(ApplMask(), 0);
  ServerSlot* on = Slot(2, "srv2", "a#A");
  Slot(3, "srv3", "a#A");
  std::strcpy(SlotByNumber(3)->maskText, "ctl rw");
  EXPECT_EQ(ApplMask(), 0x31);
  char text[32];
  EXPECT_EQ(ApplMaskText(text, sizeof text), 6);
  EXPECT_STREQ(text, "ctl rw");
  std::strcpy(on->maskText, "alm r");
  EXPECT_EQ(ApplMaskText(text, sizeof text), 5);
  EXPECT_STREQ(text, "alm r");
}

TEST_F(ServerQueriesTest, RemotesListsSendersWithTheirCounts) {
  // The clock is set before the senders are noted, since the report prints a time for each of
  // them.
  Node().now = 1356998405 + 3600 * 13 + 60 * 7;  // 01.01.2013 13:07:05
  // The third argument tells repeats apart: 1, 2, 2 from op7 gives two new and one repeated,
  // printed as "2 1".
  SeenBefore("op7", 1);
  SeenBefore("op7", 2);
  SeenBefore("op7", 2);
  SeenBefore("op8", 9);
  EXPECT_EQ(Run(RemotesReport),
            "Ok remotes :\n: op7 01.13:07 2 1\n: op8 01.13:07 1 0\n:.\n");
}

TEST_F(ServerQueriesTest, FullSourceJoinsServerAndSourceWithinItsBuffer) {
  Slot(2, "srv2", "a#A");
  QVMsg message{};
  message.server = 2;
  message.source = "ab";
  EXPECT_STREQ(FullSourceOf(&message), "srv2:ab");
  // Server 0 stands for no server, so the source comes back without a prefix.
  message.server = 0;
  EXPECT_STREQ(FullSourceOf(&message), "ab");
  std::string longSource(300, 's');
  message.server = 2;
  message.source = longSource.c_str();
  EXPECT_EQ(std::strlen(FullSourceOf(&message)),
            static_cast<size_t>(kFullSourceSize - 1));
  EXPECT_STREQ(ServerNameOf(11), "");
}

TEST_F(ServerQueriesTest, ReportsStayInsideTheirBuffers) {
  // Ten connected slots with whoLists as long as a slot keeps them: every
  // report is cut at its buffer, and the join of the cross-check at its own.
  std::string who;
  // An entry is 'n', its digits and five more characters, so the margin of 12 covers numbers of up
  // to six digits and still leaves room for the NUL.
  for (int i = 0; who.size() + 12 < static_cast<size_t>(kWhoListSize) - 1; ++i)
    who += "n" + std::to_string(i) + (i % 2 ? "#AAA " : "!BBB ");
  who.pop_back();
  for (int n = 1; n <= kServerSlotCount; ++n)
    Slot(n, ("srv" + std::to_string(n)).c_str(), who.c_str());
  // Server 10 sees the other host code for every name.
  std::string other = who;
  // One character replaces another, so the list keeps its length and fits slot 10 as well. n1#AAA
  // turns into n1!AAA, which gives the cross-check many pairs to report.
  for (char& c : other)
    if (c == '#') c = '!';
  std::strcpy(SlotByNumber(10)->whoList, other.c_str());
  for (auto report :
       {Who0, Who1, ListReport, DiffReport, CrossCheckReport, ServersReport}) {
    // The 16 bytes past the size given to the report are a guard; they are refilled for each
    // report so that none is judged by an earlier one's writes.
    report_.assign(kReportSize + 16, '\xAA');
    int32_t n = report(&report_[0], kReportSize);
    EXPECT_LE(n, kReportSize - 1);
    EXPECT_EQ(report_[n], '\0');
    EXPECT_EQ(report_[kReportSize], '\xAA');
  }
  // A small buffer is cut too, and NUL-terminated.
  char small[16];
  std::memset(small, 'x', sizeof small);
  // A size of 10 leaves nine characters and the NUL at index 9, so the byte at index 10 must still
  // be 'x'.
  EXPECT_EQ(WhoReport(small, 10, true), 9);
  EXPECT_STREQ(small, "Ok who 1 ");
  EXPECT_EQ(small[10], 'x');
}

// These calls come from the host program with whatever number or pointer it has, so 0, 11 and null
// get a plain 0 or an empty string.
TEST_F(ServerQueriesTest, ExportsAnswerForNumbersOutsideTheSlots) {
  EXPECT_EQ(QVConnected(0), 0);
  EXPECT_EQ(QVConnected(11), 0);
  EXPECT_EQ(QVConnectionsExist(), 0);
  EXPECT_STREQ(QVGetServerName(0), "");
  Slot(3, "srv3", "a#A");
  EXPECT_EQ(QVConnected(3), 1);
  EXPECT_STREQ(QVGetServerName(3), "srv3");
  std::vector<char> buffer(QV_REPORT_SIZE);
  EXPECT_EQ(QVList(buffer.data()), 11);
  EXPECT_STREQ(buffer.data(), "Ok list: a ");
  EXPECT_EQ(QVGetFullName(buffer.data(), "host:"), 5);
  EXPECT_EQ(QVIsArm(nullptr), 0);
  EXPECT_EQ(QVServers(nullptr), 0);
  EXPECT_STREQ(QVWhoami(), Node().nodeName);
}

// The node's own rows of "sys": whole texts, and "astat" by its first word;
// every other text is left to the shared interpreter (-1).
TEST_F(ServerQueriesTest, ReportRowsOfSysMatchWholeTextsAndAstatByWord) {
  struct Case {
    const char* text;
    const char* reply;  // null: not one of the node's rows
  };
  const Case cases[] = {
      {"servers", "Ok servers :\n:.\n"},
      {"servers ", nullptr},
      {"list", "Ok list:"},
      {"who", "Ok who 1 :\n:.\n"},
      {"check", "Ok check :\n:.\n"},
      {"diff", "Ok diff :\n:.\n"},
      {"remotes", "Ok remotes :\n:.\n"},
      {"astat", "Ok astat :\n:.\n"},
      {"astat all", "Ok astat :\n:.\n"},
      {"Astat", nullptr},
      {"boottime", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // The result tells the two outcomes apart: -1 means the text is not one of these rows,
    // otherwise it is the length of the reply in ReplyBuffer, read before the next command runs.
    const int32_t n = NodeReportCommand(c.text);
    if (c.reply == nullptr) {
      EXPECT_EQ(n, -1) << c.text;
      continue;
    }
    ASSERT_GE(n, 0) << c.text;
    EXPECT_EQ(std::string(ReplyBuffer(), n), c.reply) << c.text;
  }
  EXPECT_EQ(NodeReportCommand(nullptr), -1);
}

TEST_F(ServerQueriesTest, AstatOfSysNumbersConnectedSlotsWithGaps) {
  // The empty list still opens the link, so slots 1 and 3 count as connected.
  Slot(1, "srv1", "");
  Slot(3, "srv3", "");
  Slot(2, "srv2");  // on, not connected: not listed
  const int32_t n = NodeReportCommand("astat");
  ASSERT_GT(n, 0);
  const std::string text(ReplyBuffer(), n);
  EXPECT_EQ(text.rfind("Ok astat :\n: 1. srv1 0 ", 0), 0u) << text;
  EXPECT_NE(text.find("\n: 3. srv3 0 "), std::string::npos) << text;
  EXPECT_EQ(text.find(": 2."), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "\n:.\n");
}

}  // namespace
}  // namespace qv

// Routing by name, prefix and broadcast, the rights rule, urgent frames,
// and the "detach" that follows the end of a session.
#include <gtest/gtest.h>

#include "message/control_message.h"
#include "tests/netserver/server_fixture.h"
#include "transport/link_format.h"

namespace qv {
namespace {

class RoutingTest : public ServerFixture {
 protected:
  // Adds op1-b to the registry: its full names begin with the word op1
  // too, so that a frame for op1 may reach either record.
  void AddSharedName() {
    WriteRegistry(std::string(DefaultRegistry()) +
                  "<Arm login=\"op1-b\" pass=\"ob\"/>\n");
    LoadRegistry();
  }
};

TEST_F(RoutingTest, ByNameReachesTheNamedNodeOnly) {
  TestNode& op1 = Connect("op1", "o1");
  TestNode& op3 = Connect("op3", "o3");
  TestNode& pump = Connect("pump3", "p3");
  pump.Send("op1", "note", "a");      // the login part of a full name
  pump.Send("op3!AQA", "note", "b");  // a whole full name
  pump.Send("op3!", "note", "c");     // the beginning of one
  pump.Send("op3!AQB", "note", "d");  // nobody
  Pump();
  EXPECT_EQ(Got(op1, "note"), std::vector<std::string>{"a"});
  EXPECT_EQ(Got(op3, "note"), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(Got(pump, "note").empty());
  // The frame travels unchanged: the sender's source and seq.
  EXPECT_EQ(op1.Messages().back().source, "pump3#AQA");
}

TEST_F(RoutingTest, ByNameStopsAtTheFirstCandidate) {
  TestNode& op1 = Connect("op1", "o1");
  TestNode& op3 = Connect("op3", "o3");
  TestNode& pump = Connect("pump3", "p3");
  // Two records that answer to one name: only the first in the set gets it.
  Record("op3")->fullName = "op1#BQG";
  NetServer().connected.Renamed(Record("op3"));
  pump.Send("op1", "note", "x");
  Pump();
  EXPECT_EQ(Got(op1, "note").size(), 1u);
  EXPECT_TRUE(Got(op3, "note").empty());
}

TEST_F(RoutingTest, PrefixReachesEveryMatchSenderIncluded) {
  TestNode& op1 = Connect("op1", "o1");
  TestNode& op3 = Connect("op3", "o3");
  TestNode& pump = Connect("pump3", "p3");
  op1.Send("op*", "note", "p");
  Pump();
  EXPECT_EQ(Got(op1, "note").size(), 1u);
  EXPECT_EQ(Got(op3, "note").size(), 1u);
  EXPECT_TRUE(Got(pump, "note").empty());
}

TEST_F(RoutingTest, BroadcastReachesAttachedWorkstationsAndConfigServers) {
  TestNode& op1 = Connect("op1", "o1");
  TestNode& cfg = Connect("cfgX", "cx");
  TestNode& other = Connect("pump4", "p4");
  TestNode& quiet = Node("op3", "o3");
  quiet.SetAutoDialogue(false);  // logs in, never sends "hostid"/"attach"
  quiet.Login();
  Pump();
  quiet.Control("hostid 1");  // a full name, still not attached
  Pump();
  ASSERT_EQ(Record("op3")->fullName, "op3!AQA");
  TestNode& pump = Connect("pump3", "p3");
  pump.Send("*", "note", "all");
  Pump();
  EXPECT_EQ(Got(op1, "note").size(), 1u);
  EXPECT_EQ(Got(cfg, "note").size(), 1u);
  EXPECT_TRUE(Got(other, "note").empty());
  EXPECT_TRUE(Got(quiet, "note").empty());
  EXPECT_TRUE(Got(pump, "note").empty());
  // The one that did not attach is reachable by name.
  pump.Send("op3", "note", "direct");
  Pump();
  EXPECT_EQ(Got(quiet, "note"), std::vector<std::string>{"direct"});
  // A workstation's broadcast does not come back to it.
  op1.Send("*anything", "note", "ws");
  Pump();
  EXPECT_EQ(Got(op1, "note").size(), 1u);
  EXPECT_EQ(Got(cfg, "note").size(), 2u);
}

TEST_F(RoutingTest, WorkstationsNeedTheWriteBitReceiversTheReadBit) {
  TestNode& op1 = Connect("op1", "o1");  // ctl rw
  TestNode& op2 = Connect("op2", "o2");  // ctl r
  TestNode& op4 = Connect("op4", "o4");  // nothing
  TestNode& pump = Connect("pump3", "p3");
  TestNode& pump4 = Connect("pump4", "p4");
  op2.Send("pump3", "ctl", "no write bit");
  op4.Send("pump3", "sys", "not admin");
  op4.Send("pump3", "Flw", "no cfgwrite");
  op4.Send("pump3", "other", "free type");
  op1.Send("pump3", "ctl", "written");
  Pump();
  EXPECT_EQ(Got(pump, "ctl"), std::vector<std::string>{"written"});
  EXPECT_TRUE(Got(pump, "sys").empty());
  EXPECT_TRUE(Got(pump, "Flw").empty());
  EXPECT_EQ(Got(pump, "other").size(), 1u);
  // From a plain abonent every type passes; receivers need the read bit.
  pump.Send("*", "ctl", "b");
  pump.Send("op4", "ctl", "n");
  pump.Send("op*", "dkf", "d");
  Pump();
  EXPECT_EQ(Got(op1, "ctl"), std::vector<std::string>{"b"});
  EXPECT_EQ(Got(op2, "ctl"), std::vector<std::string>{"b"});
  EXPECT_TRUE(Got(op4, "ctl").empty());
  EXPECT_EQ(Got(op1, "dkf").size(), 1u);
  EXPECT_TRUE(Got(op2, "dkf").empty());
  EXPECT_TRUE(Got(pump4, "ctl").empty());
}

TEST_F(RoutingTest, UrgentBroadcastSkipsTimeServersAndLongBacklogs) {
  TestNode& cfg1 = Connect("cfg1", "c1");
  TestNode& cfgX = Connect("cfgX", "cx");
  TestNode& op1 = Connect("op1", "o1");
  TestNode& pump = Connect("pump3", "p3");
  pump.Send("*", "note", "u", true);
  Pump();
  EXPECT_TRUE(Got(cfg1, "note").empty());
  EXPECT_EQ(Got(cfgX, "note").size(), 1u);
  EXPECT_EQ(Got(op1, "note").size(), 1u);
  // op1 stops acknowledging: 64 frames fill its window, 61 wait behind.
  Abonent* r = Record("op1");
  for (int i = 0; i < kLinkWindow + 61; ++i) SendControl(*r, "x", 1);
  ServerPass();
  ASSERT_GT(r->outQueue.count, 60);
  pump.Send("op1", "note", "urgent", true);
  pump.Send("op1", "note", "plain");
  for (int i = 0; i < 3; ++i) {
    ServerPass();
    pump.Pump();
  }
  bool urgentQueued = false, plainQueued = false;
  for (TContainer* b = r->outQueue.head; b != nullptr; b = b->link) {
    std::string bytes(b->Data() + 12, b->used - 12);
    if (bytes.find("urgent") != std::string::npos) urgentQueued = true;
    if (bytes.find("plain") != std::string::npos) plainQueued = true;
  }
  EXPECT_FALSE(urgentQueued);
  EXPECT_TRUE(plainQueued);
}

TEST_F(RoutingTest, UrgentFrameStaysUrgentForEveryReceiver) {
  TestNode& op1 = Connect("op1", "o1");
  TestNode& op3 = Connect("op3", "o3");
  TestNode& pump = Connect("pump3", "p3");
  const int32_t sentBefore1 = Record("op1")->link.s.all;
  const uint32_t seq1 = Record("op1")->link.sendSeq;
  const uint32_t seq3 = Record("op3")->link.sendSeq;
  pump.Send("op*", "note", "u", true);
  Pump();
  EXPECT_EQ(Got(op1, "note").size(), 1u);
  EXPECT_EQ(Got(op3, "note").size(), 1u);
  // Urgent frames take no sequence number on either link.
  EXPECT_EQ(Record("op1")->link.sendSeq, seq1);
  EXPECT_EQ(Record("op3")->link.sendSeq, seq3);
  EXPECT_GT(Record("op1")->link.s.all, sentBefore1);
}

TEST_F(RoutingTest, DestinationsThatReachNobody) {
  TestNode& op1 = Connect("op1", "o1");
  TestNode& nameless = Node("pump4", "p4");
  nameless.SetAutoDialogue(false);
  nameless.Login();
  Pump();
  ASSERT_TRUE(Record("pump4")->fullName.empty());
  TestNode& pump = Connect("pump3", "p3");
  const int32_t pool = TContainer::PoolCount();
  for (const char* d :
       {"1op1", "-op1", "\xC0op1", "pump4", "pump4#", "~*", "[*"})
    pump.Send(d, "note", "x");
  Pump();
  EXPECT_TRUE(Got(op1, "note").empty());
  EXPECT_TRUE(Got(nameless, "note").empty());
  EXPECT_TRUE(Got(pump, "note").empty());
  EXPECT_GE(TContainer::PoolCount(), pool);  // the blocks came back
}

// The 12-byte header of a datagram from `node` with session word `word`.
std::string Header(TestNode& node, uint32_t word) {
  std::string bytes(kLinkHeaderSize, '\0');
  unsigned char* h = reinterpret_cast<unsigned char*>(&bytes[0]);
  WriteLe32(h + kLinkWordOffset, word | kLinkAck);
  WriteLe32(h + kLinkSeqOffset, node.Owner().link.sendSeq);
  WriteLe32(h + kLinkAckOffset, node.Owner().link.recvSeq);
  return bytes;
}

TEST_F(RoutingTest, SharedNameGoesToTheFirstInTheSetNotTheFirstToCome) {
  AddSharedName();
  TestNode& first = Connect("op1-b", "ob");
  TestNode& op1 = Connect("op1", "o1");
  TestNode& pump = Connect("pump3", "p3");
  ASSERT_EQ(first.FullName(), "op1-b!AQA");
  pump.Send("op1", "note", "1");
  Pump();
  EXPECT_EQ(Got(first, "note"), std::vector<std::string>{"1"});
  EXPECT_TRUE(Got(op1, "note").empty());
  // op1-b leaves: the name passes to op1.
  first.Owner().link.Finish();
  Pump();
  ASSERT_FALSE(Record("op1-b")->link.IsOpen());
  pump.Send("op1", "note", "2");
  Pump();
  EXPECT_EQ(Got(op1, "note"), std::vector<std::string>{"2"});
  // op1-b logs in again from another port and takes its old place in the
  // set, before op1.
  TestNode& again = Connect("op1-b", "ob");
  ASSERT_NE(again.LocalPort(), first.LocalPort());
  pump.Send("op1", "note", "3");
  pump.Send("op1!AQA", "note", "4");  // a whole name still picks op1
  Pump();
  EXPECT_EQ(Got(again, "note"), std::vector<std::string>{"3"});
  EXPECT_EQ(Got(op1, "note"), (std::vector<std::string>{"2", "4"}));
  EXPECT_EQ(Got(first, "note"), std::vector<std::string>{"1"});
}

TEST_F(RoutingTest, DatagramIsTheRecordsOnlyFromItsPortWithItsSessionWord) {
  AddSharedName();
  TestNode& gone = Connect("op1-b", "ob");
  const uint32_t oldWord = gone.Owner().link.SessionWord();
  gone.Owner().link.Finish();
  Pump();
  TestNode& back = Connect("op1-b", "ob");
  Abonent* r = Record("op1-b");
  const uint32_t word = back.Owner().link.SessionWord();
  ASSERT_NE(word, 0u);
  struct Case {
    const char* what;
    TestNode* from;
    uint32_t word;
    bool taken;
  } cases[] = {
      {"old port, old word", &gone, oldWord, false},
      {"old port, current word", &gone, word, false},
      {"current port, another word", &back, word ^ 0x100u, false},
      {"current port, old word", &back, oldWord, oldWord == word},
      {"current port, current word", &back, word, true},
  };
  for (const Case& c : cases) {
    const uint32_t before = r->link.bytesIn;
    const std::string bytes = Header(*c.from, c.word);
    c.from->SendRaw(bytes.data(), static_cast<int>(bytes.size()));
    ServerPass();
    EXPECT_EQ(r->link.bytesIn != before, c.taken) << c.what;
  }
  EXPECT_TRUE(r->link.IsOpen());
  EXPECT_TRUE(back.Connected());
}

TEST_F(RoutingTest, RetiredLoginGivesUpItsNameAndItsDatagrams) {
  AddSharedName();
  TestNode& op1 = Connect("op1", "o1");
  TestNode& other = Connect("op1-b", "ob");
  TestNode& pump = Connect("pump3", "p3");
  Abonent* retired = Record("op1");
  // The file no longer lists op1.
  WriteRegistry(
      "<Arm login=\"op1-b\" pass=\"ob\"/>\n"
      "<Abonent login=\"pump3\" pass=\"p3\"/>\n");
  LoadRegistry();
  ASSERT_EQ(retired->login, kDeletedLogin);
  ASSERT_FALSE(NetServer().connected.Contains(retired));
  const uint32_t before = retired->link.bytesIn;
  // Its node has not heard of the end yet and still sends.
  op1.Send("pump3", "note", "from the retired");
  ServerPass();
  EXPECT_EQ(retired->link.bytesIn, before);
  EXPECT_TRUE(Got(op1, "note").empty());
  nodes_.erase(nodes_.begin());  // op1 would only hear the link's end
  pump.Send("op1", "note", "x");
  Pump();
  EXPECT_EQ(Got(other, "note"), std::vector<std::string>{"x"});
  EXPECT_TRUE(Got(pump, "note").empty());
}

TEST_F(RoutingTest, AcknowledgementsOwedGoOutBeforeTheNextSecond) {
  TestNode& op1 = Connect("op1", "o1");
  TestNode& pump = Connect("pump3", "p3");
  NextSecond();  // every link idle
  const int64_t second = NetServer().now;
  // Enough frames that the server owes pump an acknowledgement at once.
  for (int i = 0; i < kLinkAckCount; ++i) pump.Send("op1", "note", "n");
  ASSERT_GT(pump.Owner().link.unacked, 0);
  Pump();
  EXPECT_EQ(NetServer().now, second);
  EXPECT_EQ(pump.Owner().link.unacked, 0);
  EXPECT_EQ(Got(op1, "note").size(), static_cast<std::size_t>(kLinkAckCount));
}

TEST_F(RoutingTest, LeavingNodeIsDetachedFromTheOthers) {
  TestNode& op1 = Connect("op1", "o1");
  TestNode& pump = Connect("pump3", "p3");
  pump.Owner().link.Finish();  // the node ends its session
  Pump();
  Abonent* r = Record("pump3");
  EXPECT_TRUE(op1.HasControl("detach pump3#AQA"));
  EXPECT_TRUE(log_.Contains("pump3: Closed by remote"));
  EXPECT_TRUE(log_.Contains("Closing: pump3"));
  EXPECT_FALSE(NetServer().connected.Contains(r));
  EXPECT_TRUE(r->fullName.empty());
  EXPECT_EQ(r->attached, 0u);
  EXPECT_EQ(r->loginTime, NetServer().now);
  EXPECT_EQ(r->retryCounter, 19);
  // It may log in again.
  TestNode& again = Connect("pump3", "p3");
  EXPECT_TRUE(again.Connected());
}

TEST_F(RoutingTest, SilentNodeTimesOutAndIsDetached) {
  TestNode& op1 = Connect("op1", "o1");
  Connect("cfgX", "cx");
  nodes_.pop_back();  // cfgX falls silent: its socket is gone
  for (int i = 0; i < 40 && Record("cfgX")->link.IsOpen(); ++i) NextSecond();
  Abonent* r = Record("cfgX");
  EXPECT_FALSE(r->link.IsOpen());
  EXPECT_TRUE(log_.Contains(" expired for cfgX")) << log_.Text();
  EXPECT_TRUE(op1.HasControl("detach cfgX#AQA"));
  EXPECT_FALSE(NetServer().connected.Contains(r));
  EXPECT_FALSE(NetServer().broadcast.Contains(r));
  EXPECT_TRUE(op1.Connected());
  EXPECT_TRUE(Record("op1")->link.IsOpen());
}

}  // namespace
}  // namespace qv

// Sending: routing by name with doubling, broadcasts by the list sums,
// server:name and server:, authors, urgent frames and split messages.
#include "node/sending.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/control_message.h"
#include "node/node_lifecycle.h"
#include "tests/node/node_fixture.h"

namespace qv {
namespace {

using test::FreshNode;
using test::OpenSlot;
using test::QueuedFrames;

class SendingTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshNode(); }
  void TearDown() override { NodeStateReset(); }
  static int Queued(int n) { return SlotByNumber(n)->outQueue.count; }
};

TEST_F(SendingTest, ByNameGoesThroughOneServerUnlessDoubledOnce) {
  OpenSlot(1, "srv1", "op2!AQA other#AAA");
  OpenSlot(2, "srv2", "op2!AQA");
  const char data[] = "hello";
  EXPECT_TRUE(SendMsg("op2", "ctl", nullptr, data, 5));
  EXPECT_EQ(Queued(1), 1);
  EXPECT_EQ(Queued(2), 0);

  OnceTimeDoubling(2, 0);
  EXPECT_TRUE(SendMsg("op2", "ctl", nullptr, data, 5));
  EXPECT_EQ(Queued(1), 2);
  EXPECT_EQ(Queued(2), 1);
  // Both copies are the same frame: same seq, so the receiver drops one.
  EXPECT_EQ(QueuedFrames(SlotByNumber(1)->outQueue)[1].seq,
            QueuedFrames(SlotByNumber(2)->outQueue)[0].seq);

  EXPECT_TRUE(SendMsg("op2", "ctl", nullptr, data, 5));
  EXPECT_EQ(Queued(1), 3);
  EXPECT_EQ(Queued(2), 1);

  DoublingInit(0, 0);  // no change
  DoublingInit(3, 3);
  EXPECT_TRUE(SendMsg("op2", "ctl", nullptr, data, 5));
  EXPECT_EQ(Queued(1), 4);
  EXPECT_EQ(Queued(2), 2);
}

TEST_F(SendingTest, OnceDoublingEndsWithTheNextSendWhateverItsOutcome) {
  OpenSlot(1, "srv1", "op2!AQA");
  OpenSlot(2, "srv2", "op2!AQA");
  // A refused send still uses up the one-time doubling.
  OnceTimeDoubling(2, 0);
  EXPECT_FALSE(SendMsg("op9", "ctl", nullptr, "x", 1));
  EXPECT_TRUE(SendMsg("op2", "ctl", nullptr, "x", 1));
  EXPECT_EQ(Queued(1), 1);
  EXPECT_EQ(Queued(2), 0);
  OnceTimeDoubling(2, 0);
  EXPECT_FALSE(SendUdp("op2", "", "x", 1));
  EXPECT_TRUE(SendUdp("op2", "alm", "x", 1));
  EXPECT_EQ(Queued(1), 2);
  EXPECT_EQ(Queued(2), 0);
  // An urgent message doubled: every copy is urgent too.
  OnceTimeDoubling(2, 0);
  EXPECT_TRUE(SendUdp("op2", "alm", "y", 1));
  ASSERT_EQ(Queued(2), 1);
  EXPECT_EQ(QueuedFrames(SlotByNumber(1)->outQueue)[2].mark, kUrgentMark);
  EXPECT_EQ(QueuedFrames(SlotByNumber(2)->outQueue)[0].mark, kUrgentMark);
}

TEST_F(SendingTest, NameNobodyListsIsRefused) {
  OpenSlot(1, "srv1", "op2!AQA");
  EXPECT_FALSE(SendMsg("op3", "ctl", nullptr, "x", 1));
  EXPECT_EQ(Queued(1), 0);
  // A slot switched off is not used even when its link is open.
  SlotByNumber(1)->switchState = 0;
  EXPECT_FALSE(SendMsg("op2", "ctl", nullptr, "x", 1));
}

TEST_F(SendingTest, BroadcastSkipsServersWithTheSameSum) {
  struct Case {
    const char* who[3];
    const char* destination;
    std::vector<int> expected;  // queued counts of servers 1..3
  } cases[] = {
      // listSum A, A, B: servers 1 and 3.
      {{"a#AAA b!AAA", "a#AAA b!AAA", "c#AAA"}, "op*", {1, 0, 1}},
      // listSum 0, A, A: server 2 only.
      {{"", "a#AAA", "a#AAA"}, "op*", {0, 1, 0}},
      // stationSum: plain abonents count nothing, so only the servers
      // listing a workstation or a cfg server are chosen.
      {{"a#AAA", "w!AAA", "cfg1#AAA"}, "*", {0, 1, 1}},
      {{"w!AAA x#AAA", "w!AAA", "cfg1#AAA"}, "*", {1, 0, 1}},
  };
  for (const Case& c : cases) {
    FreshNode();
    for (int n = 1; n <= 3; ++n) OpenSlot(n, "srv", c.who[n - 1]);
    bool any = c.expected[0] + c.expected[1] + c.expected[2] > 0;
    EXPECT_EQ(SendMsg(c.destination, "ctl", nullptr, "x", 1), any);
    for (int n = 1; n <= 3; ++n)
      EXPECT_EQ(Queued(n), c.expected[n - 1])
          << c.destination << " server " << n << " lists " << c.who[n - 1];
  }
}

TEST_F(SendingTest, ServerPartChoosesTheSlotByName) {
  OpenSlot(1, "srv1", "op1!AQA");
  OpenSlot(2, "srv2", "op1!AQA");
  EXPECT_TRUE(SendMsg("srv2:op1", "ctl", nullptr, "x", 1));
  EXPECT_EQ(Queued(1), 0);
  ASSERT_EQ(Queued(2), 1);
  EXPECT_EQ(QueuedFrames(SlotByNumber(2)->outQueue)[0].destination, "op1");

  EXPECT_FALSE(SendMsg("srv2:op9", "ctl", nullptr, "x", 1));
  EXPECT_FALSE(SendMsg("srv9:op1", "ctl", nullptr, "x", 1));
  EXPECT_EQ(Queued(2), 1);

  EXPECT_TRUE(SendMsg("srv2:", "sys", nullptr, "boottime", 8));
  ASSERT_EQ(Queued(2), 2);
  test::SeenFrame f = QueuedFrames(SlotByNumber(2)->outQueue)[1];
  EXPECT_EQ(f.destination, "_Net");
  EXPECT_EQ(f.type, "sys");
  EXPECT_EQ(f.data, "boottime");
  EXPECT_EQ(f.source, "op1!AQA");

  // A server part too long to be any server's name is refused, not cut.
  std::string longName(64, 's');
  EXPECT_FALSE(SendMsg((longName + ":op1").c_str(), "ctl", nullptr, "x", 1));
}

TEST_F(SendingTest, AuthorIsCutToItsWord) {
  OpenSlot(1, "srv1", "op2!AQA");
  std::string longAuthor(200, 'a');
  struct Case {
    std::string given, sent;
  } cases[] = {
      {"op1!AQA", "op1"}, {"", ""}, {longAuthor, longAuthor.substr(0, 63)}};
  for (const Case& c : cases)
    EXPECT_TRUE(SendMsg("op2", "ctl", c.given.c_str(), "x", 1));
  std::vector<test::SeenFrame> frames = QueuedFrames(SlotByNumber(1)->outQueue);
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(frames[i].author, cases[i].sent);
}

TEST_F(SendingTest, UrgentFramesAreMarked) {
  OpenSlot(1, "srv1", "op2!AQA");
  EXPECT_TRUE(SendUdp("op2", "alm", "x", 1));
  ASSERT_EQ(Queued(1), 1);
  EXPECT_EQ(QueuedFrames(SlotByNumber(1)->outQueue)[0].mark, kUrgentMark);
  EXPECT_EQ(QueuedFrames(SlotByNumber(1)->outQueue)[0].piece, 0u);
}

TEST_F(SendingTest, BadArgumentsAreRefused) {
  OpenSlot(1, "srv1", "op2!AQA");
  EXPECT_FALSE(SendMsg("op2", "ctl", nullptr, "x", 0));
  EXPECT_FALSE(SendMsg("op2", "ctl", nullptr, "x", -5));
  EXPECT_FALSE(SendMsg("op2", "", nullptr, "x", 1));
  EXPECT_FALSE(SendMsg("", "ctl", nullptr, "x", 1));
  EXPECT_FALSE(SendMsg(nullptr, "ctl", nullptr, "x", 1));
  EXPECT_FALSE(SendUdp("", "ctl", "x", 1));
  // Without a name of its own yet the node builds no frame.
  Node().nodeName[0] = 0;
  EXPECT_FALSE(SendMsg("op2", "ctl", nullptr, "x", 1));
  EXPECT_EQ(Queued(1), 0);
}

TEST_F(SendingTest, MessageLongerThanADatagramIsRefused) {
  OpenSlot(1, "srv1", "op2!AQA");
  std::vector<char> big(40000, 'b');
  EXPECT_FALSE(SendMsg("op2", "ctl", nullptr, big.data(), 40000));
  EXPECT_FALSE(SendUdp("op2", "ctl", big.data(), 40000));
  EXPECT_EQ(Queued(1), 0);
  // Just inside the limit it goes as one frame.
  EXPECT_TRUE(SendMsg("op2", "ctl", nullptr, big.data(), 32000));
  ASSERT_EQ(Queued(1), 1);
  EXPECT_EQ(QueuedFrames(SlotByNumber(1)->outQueue)[0].data.size(), 32000u);
}

TEST_F(SendingTest, SlotSendSplitsIntoPiecesFromTheHighestDown) {
  ServerSlot* slot = OpenSlot(1, "srv1", "");
  std::string data;
  for (int i = 0; i < 3000; ++i) data += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(SlotSend(slot, "op2", "ctl", data.data(), 3000));
  std::vector<test::SeenFrame> f = QueuedFrames(slot->outQueue);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].piece, 3u | 0x80000000u);
  EXPECT_EQ(f[0].data, data.substr(2560));
  EXPECT_EQ(f[0].data.size(), 440u);
  EXPECT_EQ(f[1].piece, 2u);
  EXPECT_EQ(f[1].data, data.substr(1280, 1280));
  EXPECT_EQ(f[2].piece, 1u);
  EXPECT_EQ(f[2].data, data.substr(0, 1280));
  EXPECT_EQ(f[1].seq, f[0].seq + 1);
  EXPECT_EQ(f[2].seq, f[0].seq + 2);

  struct Case {
    int length;
    std::size_t frames;
  } cases[] = {{1280, 1}, {1281, 2}, {2560, 2}, {38400, 30}, {38401, 0}};
  for (const Case& c : cases) {
    slot->outQueue.Clear();
    std::vector<char> bytes(c.length, 'z');
    EXPECT_EQ(SlotSend(slot, "op2", "ctl", bytes.data(), c.length),
              c.frames > 0)
        << c.length;
    EXPECT_EQ(QueuedFrames(slot->outQueue).size(), c.frames) << c.length;
  }
}

TEST_F(SendingTest, SlotSendToServerNeedsItsName) {
  ServerSlot* slot = OpenSlot(1, "srv1", "");
  EXPECT_FALSE(SlotSend(slot, "srv2:", "sys", "x", 1));
  EXPECT_TRUE(SlotSend(slot, "srv1:", "sys", "x", 1));
  EXPECT_EQ(QueuedFrames(slot->outQueue)[0].destination, "_Net");
}

TEST_F(SendingTest, ServerCommandsNeedAConnectedSlot) {
  EXPECT_TRUE(SendToServers("echo", 4));  // nothing connected: still true
  EXPECT_FALSE(SendToNServer(1, "echo", 4));
  EXPECT_FALSE(SendToNServer(11, "echo", 4));
  OpenSlot(1, "srv1", "");
  OpenSlot(3, "srv3", "");
  EXPECT_TRUE(SendToNServer(3, "echo a", 6));
  EXPECT_TRUE(SendToServers("echo b", 6));
  EXPECT_EQ(Queued(1), 1);
  EXPECT_EQ(Queued(3), 2);
  EXPECT_EQ(QueuedFrames(SlotByNumber(3)->outQueue)[0].type, "sys");
}

TEST_F(SendingTest, FullSlotQueuesRefuseAndCountTheSend) {
  OpenSlot(1, "srv1", "op2!AQA");
  OpenSlot(2, "srv2", "op2!AQA");
  Node().queueFrameLimit = 2;
  const char data[] = "hello";
  // By name: the first slot while it has room, then the next one.
  EXPECT_TRUE(SendMsg("op2", "ctl", nullptr, data, 5));
  EXPECT_TRUE(SendMsg("op2", "ctl", nullptr, data, 5));
  EXPECT_TRUE(SendMsg("op2", "ctl", nullptr, data, 5));
  EXPECT_EQ(Queued(1), 2);
  EXPECT_EQ(Queued(2), 1);
  EXPECT_TRUE(SendMsg("*", "ctl", nullptr, data, 5));  // slot 2 has room
  EXPECT_EQ(Queued(2), 2);
  EXPECT_EQ(Node().sendsRefused, 0);
  // Nowhere to go: refused and counted, whatever the way of sending.
  EXPECT_FALSE(SendMsg("op2", "ctl", nullptr, data, 5));
  EXPECT_FALSE(SendMsg("*", "ctl", nullptr, data, 5));
  EXPECT_FALSE(SendMsg("srv1:op2", "ctl", nullptr, data, 5));
  EXPECT_FALSE(SlotSend(SlotByNumber(1), kNetName, "sys", data, 5));
  EXPECT_EQ(Node().sendsRefused, 4);
  // A name nobody lists is refused as before, not counted.
  EXPECT_FALSE(SendMsg("op9", "ctl", nullptr, data, 5));
  EXPECT_EQ(Node().sendsRefused, 4);
  EXPECT_EQ(Queued(1), 2);
  EXPECT_EQ(Queued(2), 2);

  // The byte bound; a split message needs room for every piece.
  Node().queueFrameLimit = 0;
  Node().queueByteLimit =
      SlotByNumber(1)->outQueue.bytes + 3 * TContainer::PoolBlockBytes() + 3000;
  const std::string big(4000, 'b');  // four pieces
  EXPECT_FALSE(SlotSend(SlotByNumber(1), kNetName, "sys", big.data(),
                        static_cast<int>(big.size())));
  EXPECT_EQ(Queued(1), 2);
  const std::string three(3000, 't');  // three pieces
  EXPECT_TRUE(SlotSend(SlotByNumber(1), kNetName, "sys", three.data(),
                       static_cast<int>(three.size())));
  EXPECT_EQ(Queued(1), 5);
  EXPECT_EQ(Node().sendsRefused, 5);
}

}  // namespace
}  // namespace qv

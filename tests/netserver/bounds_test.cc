// What one node can cost the others: the bound of an abonent's outgoing
// queue (a slow consumer's session ends, the sender goes on), a repeated
// "attach", the receive batch of one pass, and the login key kept across
// refused attempts.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "message/control_message.h"
#include "tests/netserver/server_fixture.h"

namespace qv {
namespace {

class BoundsTest : public ServerFixture {
 protected:
  // A server pass and every node but `frozen`, which takes nothing.
  void PumpAllBut(const TestNode& frozen, int rounds = 6) {
    for (int i = 0; i < rounds; ++i) {
      ServerPass();
      for (auto& n : nodes_)
        if (n.get() != &frozen) n->Pump();
    }
  }
  static int Count(const TestNode& n, const std::string& text) {
    int count = 0;
    for (const std::string& c : n.Controls()) count += c == text;
    return count;
  }
  static std::string LastAnswer(const TestNode& n) {
    std::string last;
    for (const auto& m : n.Messages())
      if (m.type == "synfo") last = m.data;
    return last;
  }
};

TEST_F(BoundsTest, SlowConsumerIsClosedAndTheSenderGoesOn) {
  struct Case {
    int frames;
    int64_t bytes;
    bool closed;
  } cases[] = {
      {50, 0, true},     // the frame bound
      {0, 20000, true},  // the byte bound (about 50 frames)
      {0, 0, false},     // no bound: everything waits in the queue
      {500, 1 << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames, " +
                 std::to_string(c.bytes) + " bytes");
    TearDown();
    SetUp();
    NetServer().queueFrameLimit = c.frames;
    NetServer().queueByteLimit = c.bytes;
    TestNode& op1 = Connect("op1", "o1");
    TestNode& pump = Connect("pump3", "p3");
    TestNode& op3 = Connect("op3", "o3");
    for (int i = 0; i < 200; ++i) {
      pump.Send("op1", "note", "frame " + std::to_string(i));
      pump.Send("op3", "note", "frame " + std::to_string(i));
      PumpAllBut(op1, 1);
    }
    PumpAllBut(op1);
    Abonent* r = Record("op1");
    EXPECT_EQ(NetServer().connected.Contains(r), !c.closed);
    EXPECT_EQ(log_.Contains("Slow consumer: "), c.closed) << log_.Text();
    EXPECT_EQ(NetServer().slowConsumers, c.closed ? 1 : 0);
    if (c.closed) {
      EXPECT_TRUE(log_.Contains(" queued for op1")) << log_.Text();
      EXPECT_TRUE(log_.Contains("Closing: op1"));
      EXPECT_EQ(r->outQueue.count, 0);
      EXPECT_EQ(r->outQueue.bytes, 0);
      EXPECT_TRUE(pump.HasControl("detach op1!AQA"));
      EXPECT_FALSE(r->slowConsumer);
    } else {
      EXPECT_GT(r->outQueue.count + r->link.unacked, 100);
    }
    // The sender and the healthy receiver go on: every frame, in order.
    EXPECT_TRUE(pump.Connected());
    std::vector<std::string> got;
    for (const auto& m : op3.Messages())
      if (m.type == "note") got.push_back(m.data);
    ASSERT_EQ(got.size(), 200u);
    EXPECT_EQ(got.front(), "frame 0");
    EXPECT_EQ(got.back(), "frame 199");
  }
}

TEST_F(BoundsTest, StatusAnswerCountsClosedSlowConsumers) {
  TestNode& admin = Connect("op1", "o1");
  admin.Send(kNetName, "sys", "astat");
  Pump();
  EXPECT_EQ(LastAnswer(admin).find("slow_consumers"), std::string::npos);

  NetServer().queueFrameLimit = 10;
  TestNode& slow = Connect("op3", "o3");
  TestNode& pump = Connect("pump3", "p3");
  for (int i = 0; i < 40; ++i) pump.Send("op3", "note", "x");
  PumpAllBut(slow);
  admin.Send(kNetName, "sys", "astat");
  PumpAllBut(slow);
  const std::string text = LastAnswer(admin);
  EXPECT_NE(text.find("\n: slow_consumers=1\n:.\n"), std::string::npos)
      << text;
}

TEST_F(BoundsTest, RepeatedAttachReachesOnlyItsSender) {
  for (bool toAll : {false, true}) {
    SCOPED_TRACE(toAll ? "attach_again all" : "attach_again self");
    TearDown();
    SetUp();
    NetServer().attachAgainToAll = toAll;
    TestNode& op1 = Connect("op1", "o1");
    TestNode& op3 = Connect("op3", "o3");
    const std::string list = "attached op1!AQA op3!AQA";
    const int before1 = Count(op1, list), before3 = Count(op3, list);
    for (int i = 0; i < 5; ++i) op1.Control("attach");
    Pump();
    EXPECT_EQ(Count(op1, list), before1 + 5);
    EXPECT_EQ(Count(op3, list), before3 + (toAll ? 5 : 0));
    // A new name is news: the "attach" after it ("youre" brings one)
    // reaches the others.
    const std::string renamed = "attached op1!AgA op3!AQA";
    op1.Control("hostid 2");
    Pump();
    EXPECT_EQ(Count(op3, renamed), 1);
    op1.Control("attach");
    op1.Control("attach");
    Pump();
    EXPECT_EQ(Count(op3, renamed), toAll ? 3 : 1);
  }
}

TEST_F(BoundsTest, OnePassTakesABoundedBatchOfDatagrams) {
  struct Case {
    int batch;
    int left;
  } cases[] = {{2, 3}, {5, 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batch);
    NetServer().receiveBatch = c.batch;
    TestNode& junk = Node("pump4", "p4");
    for (int i = 0; i < 5; ++i) junk.SendRaw("abc", 3);
    ServerPass();
    int left = 0;
    char byte[64];
    while (recv(NetServer().socket, byte, sizeof byte, MSG_DONTWAIT) > 0)
      ++left;
    EXPECT_EQ(left, c.left);
  }
}

TEST_F(BoundsTest, LoginKeyFollowsAPasswordChange) {
  TestNode& wrong = Node("pump3", "nope");
  wrong.Login();
  Pump();
  EXPECT_FALSE(wrong.Connected());
  EXPECT_TRUE(log_.Contains("Wrong password: pump3"));
  // The reading that changes the password: the old one no longer admits.
  WriteRegistry(std::string(DefaultRegistry()) + "\n");
  std::string changed = DefaultRegistry();
  changed.replace(changed.find("pass=\"p3\""), 9, "pass=\"n3\"");
  WriteRegistry(changed);
  LoadRegistry();
  NetServer().now += 10;  // past the quiet time of refusals
  TestNode& old = Node("pump3", "p3");
  old.Login();
  Pump();
  EXPECT_FALSE(old.Connected());
  TestNode& fresh = Node("pump3", "n3");
  fresh.Login();
  Pump(8);
  EXPECT_TRUE(fresh.Connected());
}

}  // namespace
}  // namespace qv

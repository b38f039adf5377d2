// The poll thread's wait for work: a send leaves at once rather than on the
// next timed pass, QVStop is carried out at once, and however often the
// thread wakes, the work counted in seconds (the login rhythm, the link's
// tick, the transfers' second) runs once per second of the clock.  The
// longest waits are raised far beyond the bounds the tests wait, so only a
// wake can explain what they see.  Each test runs in a process of its own
// (the poll thread runs until the process ends).
#include "node/node_lifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "commands/file_transfer.h"
#include "node/node_state.h"
#include "node/server_slot.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "platform/udp.h"
#include "qvnode.h"
#include "tests/node/fixture_server.h"
#include "transport/link_format.h"

namespace qv {
namespace {

using test::FixtureServer;

// Far longer than any bound below: a wait that runs out cannot be what a
// test sees.
constexpr int kLongWaitMs = 120000;

std::atomic<int> appeared{0};
std::atomic<int> closed{0};

void Handler(int, int kind, void*) {
  if (kind == QV_KIND_APPEARED) ++appeared;
  if (kind == QV_KIND_CLOSED) ++closed;
}

// Waits, bounded in count and time, for a condition; no speed is asserted.
template <typename F>
bool WaitFor(F condition, int steps = 1000) {
  for (int i = 0; i < steps; ++i) {
    if (condition()) return true;
    SleepMs(10);
  }
  return condition();
}

std::atomic<int64_t> fakeNow{1700000000};
int64_t FakeTime() { return fakeNow.load(); }

// The transfers' per-second steps taken so far.
int TransferSeconds() { return static_cast<int>(TransferSecondCount()); }

void StartNodeOn(const FixtureServer& server) {
  QVClientIdent(1);
  QVInitHandler(Handler);
  ASSERT_EQ(QVAssignLogin("op1"), 1);
  ASSERT_EQ(QVAssignServer(1, server.Address().c_str(), "pw"), 1);
  ASSERT_EQ(QVSwitchServer(1, 1), 1);
  QVStart();
}

int64_t LastTick() {
  NodeLockGuard locked;
  return Node().lastTick;
}

// Wakes the thread and waits for the pass that follows.
bool WakeAndPass() {
  uint64_t before = NodePassCount();
  WakePollThread();
  return WaitFor([before] { return NodePassCount() > before; }, 500);
}

// Moves the fake clock on by a second and waits until a pass has seen it.
bool NextSecond() {
  int64_t now = ++fakeNow;
  WakePollThread();
  return WaitFor([now] { return LastTick() == now; }, 500);
}

TEST(NodeWakeTest, SentMessageLeavesWithoutWaitingForThePass) {
  SetPollWaitsForTest(kLongWaitMs, kLongWaitMs);
  FixtureServer server("op1", "pw", "srv1");
  server.others = "op2#AAA";
  server.Run();
  StartNodeOn(server);
  // The login and the admission go by wakes and datagrams alone.
  ASSERT_TRUE(WaitFor([] { return appeared.load() > 0; }));

  // Silence the fixture and let both sides settle: no datagram waits at the
  // fixture and the node has stopped passing.
  server.Stop();
  const Socket fixture = server.Peer().link.socket;
  ASSERT_GT(fixture, 0);
  bool quiet = false;
  for (int i = 0; i < 100 && !quiet; ++i) {
    uint64_t passes = NodePassCount();
    if (UdpWaitReadable(fixture, 100)) {
      server.Pass(CurrentTime());
      continue;
    }
    quiet = NodePassCount() == passes;
  }
  ASSERT_TRUE(quiet);

  // Nothing but the send's wake can make the node transmit now.
  ASSERT_EQ(QVSendMsg("op2", "ctl", nullptr, "prompt", 6), 1);
  bool arrived = false;
  for (int i = 0; i < 100 && !arrived; ++i)
    arrived = UdpWaitReadable(fixture, 100);
  ASSERT_TRUE(arrived);
  server.Pass(CurrentTime());
  {
    NodeLockGuard locked;
    std::vector<std::string> got = server.Data("ctl");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "prompt");
  }

  // QVFlush sees the acknowledgement as soon as it comes.
  server.Run();
  EXPECT_EQ(QVFlush(10000), 1);

  // The stop wakes the thread, which closes the session before QVStop
  // returns.
  QVStop();
  EXPECT_FALSE(SlotConnected(SlotByNumber(1)));
  EXPECT_EQ(closed.load(), 1);
  server.Stop();
}

TEST(NodeWakeTest, LoginRhythmAndTransferSecondCountSecondsNotWakes) {
  SetTimeSourceForTest(FakeTime);
  SetPollWaitsForTest(kLongWaitMs, kLongWaitMs);
  FixtureServer server("op1", "pw", "srv1");
  server.admit = false;  // every login is counted and left unanswered
  server.Run();
  const int base = TransferSeconds();
  StartNodeOn(server);
  ASSERT_TRUE(WaitFor([] { return LastTick() == fakeNow.load(); }));
  const int firstSeconds = TransferSeconds();
  EXPECT_EQ(firstSeconds, base + 1);

  // Many wakes in every second, over more than two login rounds.
  constexpr int kSeconds = 45;
  constexpr int kWakesPerSecond = 5;
  for (int s = 0; s < kSeconds; ++s) {
    ASSERT_TRUE(NextSecond()) << s;
    for (int w = 0; w < kWakesPerSecond; ++w) ASSERT_TRUE(WakeAndPass());
  }
  EXPECT_EQ(TransferSeconds(), firstSeconds + kSeconds);

  // One login at the start and one per round of kLoginRetrySeconds counted
  // while waiting and one more to move on: a count by pass would have sent
  // one every few seconds.
  ASSERT_TRUE(WaitFor([&server] {
    NodeLockGuard locked;
    return server.loginDatagrams >= 3;
  }));
  server.Stop();
  NodeLockGuard locked;
  EXPECT_EQ(server.loginDatagrams, 3);
}

TEST(NodeWakeTest, LinkTicksOncePerSecondHoweverOftenTheThreadWakes) {
  SetTimeSourceForTest(FakeTime);
  SetPollWaitsForTest(kLongWaitMs, kLongWaitMs);
  FixtureServer server("op1", "pw", "srv1");
  server.others = "op2#AAA";
  server.Run();
  StartNodeOn(server);
  ASSERT_TRUE(WaitFor([] { return appeared.load() > 0; }));
  const int before = TransferSeconds();

  // In one second of the clock, more passes than the link's dead-peer count
  // of seconds: ticks counted by pass would close the session.
  for (int w = 0; w < 3 * kLinkDeadPeer; ++w) ASSERT_TRUE(WakeAndPass());
  EXPECT_TRUE(SlotConnected(SlotByNumber(1)));
  EXPECT_EQ(TransferSeconds(), before);

  ASSERT_TRUE(NextSecond());
  EXPECT_EQ(TransferSeconds(), before + 1);
  EXPECT_TRUE(SlotConnected(SlotByNumber(1)));

  QVStop();
  EXPECT_FALSE(SlotConnected(SlotByNumber(1)));
  server.Stop();
}

}  // namespace
}  // namespace qv

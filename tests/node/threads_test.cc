// The node with its real poll thread against the fixture server on its own
// thread: login after QVStart, application threads that send while the poll
// thread delivers, a handler that sends, QVFlush and QVStop.  Run under the
// sanitizer build as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "node/node_state.h"
#include "node/server_slot.h"
#include "platform/thread.h"
#include "qvnode.h"
#include "tests/node/fixture_server.h"

namespace qv {
namespace {

using test::FixtureServer;

std::mutex callsMutex;
std::vector<std::pair<int, std::string>> calls;  // kind, text
std::atomic<int> replies{0};

void Handler(int server, int kind, void* data) {
  (void)server;
  std::string text;
  if (kind == QV_KIND_MESSAGE) {
    QVMsg* msg = static_cast<QVMsg*>(data);
    text.assign(QVMsgGetData(msg), QVMsgGetLength(msg));
    // A handler may send: it runs with the lock released.
    if (QVSendMsg("op2", "ctl", nullptr, "reply", 5)) ++replies;
  } else {
    text = static_cast<const char*>(data);
  }
  std::lock_guard<std::mutex> hold(callsMutex);
  calls.emplace_back(kind, text);
}

bool HasKind(int kind) {
  std::lock_guard<std::mutex> hold(callsMutex);
  for (const auto& c : calls)
    if (c.first == kind) return true;
  return false;
}

int CountKind(int kind) {
  std::lock_guard<std::mutex> hold(callsMutex);
  int n = 0;
  for (const auto& c : calls)
    if (c.first == kind) ++n;
  return n;
}

// Waits, bounded, for a condition; the bound is generous and no speed is
// asserted.
template <typename F>
bool WaitFor(F condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    SleepMs(10);
  }
  return condition();
}

TEST(NodeThreadsTest, LogsInSendsFromManyThreadsAndStopsClean) {
  FixtureServer server("op1", "pw", "srv1");
  server.others = "op2#AAA";
  server.Run();

  QVClientIdent(1);
  QVInitHandler(Handler);
  ASSERT_EQ(QVAssignLogin("op1"), 1);
  ASSERT_EQ(QVAssignServer(1, server.Address().c_str(), "pw"), 1);
  ASSERT_EQ(QVSwitchServer(1, 1), 1);
  QVStart();
  ASSERT_TRUE(WaitFor([] { return HasKind(QV_KIND_APPEARED); }));
  EXPECT_TRUE(HasKind(QV_KIND_ADMITTED));

  // The server sends a stream while three application threads send.
  constexpr int kPerThread = 100;
  constexpr int kFromServer = 50;
  {
    NodeLockGuard locked;
    for (int i = 0; i < kFromServer; ++i)
      server.Message("op2#AAA", "ctl", "msg " + std::to_string(i));
  }
  std::atomic<int> sent{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; ++t)
    senders.emplace_back([&sent, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string text = "t" + std::to_string(t) + " " + std::to_string(i);
        if (QVSendMsg("op2", "ctl", nullptr, text.data(),
                      static_cast<int>(text.size())))
          ++sent;
      }
    });
  for (std::thread& s : senders) s.join();
  EXPECT_EQ(sent.load(), 3 * kPerThread);
  ASSERT_TRUE(
      WaitFor([] { return CountKind(QV_KIND_MESSAGE) == kFromServer; }));
  EXPECT_EQ(QVFlush(10000), 1);
  {
    NodeLockGuard locked;
    EXPECT_EQ(server.Data("ctl").size(),
              static_cast<std::size_t>(3 * kPerThread + replies.load()));
  }
  EXPECT_EQ(replies.load(), kFromServer);

  // QVStop returns with every session closed and reported.
  QVStop();
  EXPECT_FALSE(SlotConnected(SlotByNumber(1)));
  EXPECT_EQ(CountKind(QV_KIND_CLOSED), 1);
  server.Stop();
}

}  // namespace
}  // namespace qv

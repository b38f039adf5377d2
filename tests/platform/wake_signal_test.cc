// The wake signal and the wait that watches it beside sockets: a raise ends
// the wait and stays until drained, raises do not pile up, sockets and the
// signal are told apart, and a socket closed behind the waiter's back fails
// the wait instead of making it return at once forever.
#include "platform/wake_signal.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/net_address.h"
#include "platform/thread.h"
#include "platform/udp.h"

namespace qv {
namespace {

const uint32_t kLoopback = htonl(0x7F000001);
// Far longer than a raise takes to be seen: a wait that runs out shows as a
// wrong result, not as a slow test that passes.
constexpr int kLongMs = 10000;

struct BoundSocket {
  BoundSocket() {
    socket = UdpOpen();
    if (socket != kNoUdpSocket && UdpBind(socket, kLoopback, 0))
      port = UdpLocalPort(socket);
  }
  ~BoundSocket() { UdpClose(socket); }
  UdpSocket socket = kNoUdpSocket;
  uint16_t port = 0;
};

TEST(WakeSignalTest, RaiseFromAnotherThreadEndsTheWaitUntilDrained) {
  WakeSignal wake;
  ASSERT_TRUE(wake.Usable());
  BoundSocket a;
  std::thread raiser([&wake] {
    SleepMs(20);
    wake.Raise();
  });
  bool readable = true, woken = false;
  EXPECT_EQ(UdpWaitReadable(&a.socket, 1, &wake, kLongMs, &readable, &woken),
            1);
  raiser.join();
  EXPECT_TRUE(woken);
  EXPECT_FALSE(readable);
  // The wait leaves the signal raised; the drain quiets it.
  EXPECT_EQ(UdpWaitReadable(&a.socket, 1, &wake, 0, &readable, &woken), 1);
  EXPECT_TRUE(wake.Drain());
  EXPECT_EQ(UdpWaitReadable(&a.socket, 1, &wake, 0, &readable, &woken), 0);
  EXPECT_FALSE(woken);
}

TEST(WakeSignalTest, RaisesBeforeADrainCountOnce) {
  WakeSignal wake;
  for (int i = 0; i < 1000; ++i) wake.Raise();
  EXPECT_TRUE(wake.Drain());
  EXPECT_FALSE(wake.Drain());
  bool woken = true;
  EXPECT_EQ(UdpWaitReadable(nullptr, 0, &wake, 0, nullptr, &woken), 0);
  EXPECT_FALSE(woken);
}

TEST(WakeSignalTest, SocketsAndSignalAreToldApart) {
  WakeSignal wake;
  BoundSocket a, b, c;
  ASSERT_EQ(UdpSendTo(a.socket, "x", 1, kLoopback, c.port), 1);
  UdpSocket sockets[3] = {b.socket, kNoUdpSocket, c.socket};
  bool readable[3] = {true, true, false};
  bool woken = true;
  EXPECT_EQ(UdpWaitReadable(sockets, 3, &wake, kLongMs, readable, &woken), 1);
  EXPECT_FALSE(woken);
  EXPECT_FALSE(readable[0]);
  EXPECT_FALSE(readable[1]);
  EXPECT_TRUE(readable[2]);
  wake.Raise();
  EXPECT_EQ(UdpWaitReadable(sockets, 3, &wake, kLongMs, readable, &woken), 2);
  EXPECT_TRUE(woken);
  EXPECT_TRUE(readable[2]);
  // Without a signal the wait is the plain one.
  EXPECT_EQ(UdpWaitReadable(sockets, 3, nullptr, 0, readable, &woken), 1);
  EXPECT_FALSE(woken);
}

TEST(WakeSignalTest, ClosedSocketFailsTheWaitInsteadOfEndingIt) {
  WakeSignal wake;
  UdpSocket gone = UdpOpen();
  ASSERT_NE(gone, kNoUdpSocket);
  UdpClose(gone);
  bool woken = true;
  EXPECT_EQ(UdpWaitReadable(&gone, 1, &wake, kLongMs, nullptr, &woken), -1);
  EXPECT_EQ(UdpLastError(), EBADF);
  EXPECT_FALSE(woken);
}

}  // namespace
}  // namespace qv

/*
 * Sends datagrams between sockets on the loopback address and checks what the receiver, the wait
 * and the bind report. Each test gets its sockets from BoundSocket, whose port goes to UdpSendTo
 * as it stands, in network order. ReceiveSoon then polls the receiving socket, so late delivery
 * does not fail a test.
 */
#include "platform/udp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/net_address.h"

namespace qv {
namespace {

const uint32_t kLoopback = htonl(0x7F000001);

// A socket bound to a free port on 127.0.0.1, closed at the end.
struct BoundSocket {
  BoundSocket() {
    socket = UdpOpen();
    if (socket != kNoUdpSocket && UdpBind(socket, kLoopback, 0))
      port = UdpLocalPort(socket);
  }
  // Runs after a failed open too, and then passes kNoUdpSocket to UdpClose.
  ~BoundSocket() { UdpClose(socket); }
  UdpSocket socket = kNoUdpSocket;
  uint16_t port = 0;  // network order
};

// Waits (bounded) until the socket has something and receives it.
int ReceiveSoon(UdpSocket s, void* buffer, int capacity, uint32_t* address,
                uint16_t* port) {
  // At most 50 waits of 100 ms, about 5 seconds. The wait's result is not used: the receive
  // decides, and a length, zero included, or kUdpFailed ends the loop.
  for (int i = 0; i < 50; ++i) {
    UdpWaitReadable(s, 100);
    int n = UdpReceiveFrom(s, buffer, capacity, address, port);
    if (n != kUdpNothingWaiting) return n;
  }
  return kUdpNothingWaiting;
}

TEST(UdpTest, DatagramTravelsWithSenderAddressAndPort) {
  BoundSocket a, b;
  ASSERT_NE(a.socket, kNoUdpSocket);
  ASSERT_GT(a.socket, 0);
  ASSERT_NE(a.port, 0);
  ASSERT_NE(b.port, 0);

  const char text[] = "hello";
  ASSERT_EQ(UdpSendTo(a.socket, text, 5, kLoopback, b.port), 5);

  char buffer[64] = {0};
  uint32_t from = 0;
  uint16_t fromPort = 0;
  ASSERT_EQ(ReceiveSoon(b.socket, buffer, sizeof buffer, &from, &fromPort), 5);
  EXPECT_EQ(std::memcmp(buffer, "hello", 5), 0);
  EXPECT_EQ(from, kLoopback);
  EXPECT_EQ(fromPort, a.port);
}

TEST(UdpTest, EmptyQueueSaysNothingWaitingWithoutBlocking) {
  BoundSocket a;
  char buffer[16];
  EXPECT_EQ(UdpReceiveFrom(a.socket, buffer, sizeof buffer, nullptr, nullptr),
            kUdpNothingWaiting);
}

TEST(UdpTest, EmptyDatagramHasLengthZero) {
  BoundSocket a, b;
  ASSERT_EQ(UdpSendTo(a.socket, nullptr, 0, kLoopback, b.port), 0);
  char buffer[16];
  // Zero is a received datagram here, distinct from kUdpNothingWaiting, which would keep
  // ReceiveSoon polling.
  EXPECT_EQ(ReceiveSoon(b.socket, buffer, sizeof buffer, nullptr, nullptr), 0);
}

TEST(UdpTest, DatagramLongerThanBufferIsRefusedNotCut) {
  BoundSocket a, b;
  char big[100];
  std::memset(big, 'x', sizeof big);
  ASSERT_EQ(UdpSendTo(a.socket, big, sizeof big, kLoopback, b.port), 100);
  // Sent before the first receive, so both are queued when the 100 bytes meet the 10-byte buffer.
  ASSERT_EQ(UdpSendTo(a.socket, "ok", 2, kLoopback, b.port), 2);
  char small[10];
  EXPECT_EQ(ReceiveSoon(b.socket, small, sizeof small, nullptr, nullptr),
            kUdpFailed);
  // The long one is gone; the next datagram is whole.
  EXPECT_EQ(ReceiveSoon(b.socket, small, sizeof small, nullptr, nullptr), 2);
}

TEST(UdpTest, WaitTimesOutWhenNothingArrives) {
  BoundSocket a;
  EXPECT_FALSE(UdpWaitReadable(a.socket, 20));
  // Starts true so that the check below proves the wait wrote false.
  bool readable = true;
  EXPECT_EQ(UdpWaitReadable(&a.socket, 1, 0, &readable), 0);
  EXPECT_FALSE(readable);
}

TEST(UdpTest, WaitOnSeveralSocketsTellsWhichIsReadable) {
  BoundSocket a, b, c;
  ASSERT_EQ(UdpSendTo(a.socket, "x", 1, kLoopback, c.port), 1);
  UdpSocket sockets[3] = {b.socket, kNoUdpSocket, c.socket};
  // Each entry starts as the opposite of what is expected, so an entry left unwritten fails.
  bool readable[3] = {true, true, false};
  int ready = 0;
  for (int i = 0; i < 50 && ready == 0; ++i)
    ready = UdpWaitReadable(sockets, 3, 100, readable);
  EXPECT_EQ(ready, 1);
  EXPECT_FALSE(readable[0]);
  EXPECT_FALSE(readable[1]);
  EXPECT_TRUE(readable[2]);
}

TEST(UdpTest, BindToPortInUseFails) {
  BoundSocket a;
  UdpSocket other = UdpOpen();
  ASSERT_NE(other, kNoUdpSocket);
  // `a` still holds the port, which makes this bind fail.
  EXPECT_FALSE(UdpBind(other, kLoopback, a.port));
  // Read before UdpClose, whose own calls could change the last error.
  EXPECT_NE(UdpLastError(), 0);
  UdpClose(other);
}

}  // namespace
}  // namespace qv

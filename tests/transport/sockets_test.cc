/*
 * Drives the datagram socket functions over loopback, then the process-wide text output of
 * f_printf. The socket cases share module state: the debug mode, the byte counters and the open
 * sockets, which the fixture resets or closes around each case. Data goes from a client socket to
 * a server socket on a port the system picks, and receives are polled because delivery may lag the
 * send. Traces and log lines are checked by capturing standard error around the call and comparing
 * the text.
 */
#include "transport/sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/logger.h"

namespace qv {
namespace {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network order

// Swaps the two bytes, which gives network order on a little-endian host: 1117 is 0x045D and
// becomes 0x5D04. The cast drops the bits that the left shift pushes above 16. Sockets_LocalPort
// results pass through here because they are in host order, while the send call and the received
// record use network order.
uint16_t NetPort(uint16_t hostPort) {
  return static_cast<uint16_t>(hostPort << 8 | hostPort >> 8);
}

// Fresh process-wide values around each case; sockets opened are closed.
class SocketsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DebugMode = 0;
    // Taking the counters also zeroes them, so the result is dropped here and bytes from an
    // earlier case cannot enter this one's totals.
    Sockets_TakeCounters();
  }
  void TearDown() override {
    DebugMode = 0;
    CloseSocketsQuietly();
  }
  // Whatever CloseSockets writes to standard error is captured and discarded, which keeps the test
  // output readable.
  static void CloseSocketsQuietly() {
    ::testing::internal::CaptureStderr();
    CloseSockets();
    ::testing::internal::GetCapturedStderr();
  }
  // Receives on `socket`, trying a bounded number of times: loopback
  // delivery is quick but not synchronous with the send.
  static int ReceiveWithin(Socket socket, Datagram& into) {
    for (int attempt = 0; attempt < 2000; ++attempt) {
      // Zero and negative results both mean "try again". With 2000 tries and a pause of at least 1
      // ms after each, a lost datagram ends in 0 after two seconds or more, and the caller's
      // length check then fails.
      int n = Sockets_Receive(socket, into);
      if (n > 0) return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }
};

TEST_F(SocketsTest, DatagramTravelsOverLoopbackWithSenderAndCounters) {
  // Port 0 lets the system choose a free port, so cases do not depend on a fixed one; the chosen
  // port is read back afterwards.
  Socket server = Sockets_OpenServer(0);
  ASSERT_NE(-1, server);
  uint16_t serverPort = Sockets_LocalPort(server);
  ASSERT_NE(0, serverPort);
  Socket client = Sockets_OpenClient();
  ASSERT_NE(-1, client);
  ASSERT_GT(client, 0);

  const char payload[] = "hello over loopback";
  // The size includes the terminating NUL, so 20 bytes travel, not 19.
  int length = static_cast<int>(sizeof payload);
  EXPECT_EQ(length, Sockets_Send(client, kLoopback, NetPort(serverPort),
                                 payload, length));
  Datagram received;
  ASSERT_EQ(length, ReceiveWithin(server, received));
  EXPECT_EQ(length, received.length);
  EXPECT_EQ(0, std::memcmp(payload, received.data, sizeof payload));
  EXPECT_EQ(kLoopback, received.address);
  EXPECT_EQ(NetPort(Sockets_LocalPort(client)), received.port);

  // The answer goes back to the sender as the record names it.
  EXPECT_EQ(3, Sockets_Send(server, received.address, received.port, "ack", 3));
  ASSERT_EQ(3, ReceiveWithin(client, received));
  EXPECT_EQ(0, std::memcmp("ack", received.data, 3));
  EXPECT_EQ(NetPort(serverPort), received.port);

  // Nothing waiting: 0 or less, and the record keeps the sender.
  EXPECT_LE(Sockets_Receive(client, received), 0);
  EXPECT_EQ(NetPort(serverPort), received.port);

  // One call returns both totals, one in each 32-bit half. Each direction carried 20 and 3 bytes,
  // and 20 more are counted per datagram, so both halves must be 63.
  uint64_t both = Sockets_TakeCounters();
  EXPECT_EQ(static_cast<uint64_t>(length + 20 + 3 + 20), both >> 32);
  EXPECT_EQ(static_cast<uint64_t>(length + 20 + 3 + 20), both & 0xFFFFFFFF);
  EXPECT_EQ(0u, Sockets_TakeCounters());
}

TEST_F(SocketsTest, FailedSendAndEmptyReceiveCountNothing) {
  Socket client = Sockets_OpenClient();
  ASSERT_NE(-1, client);
  // Socket -1 makes the send fail; the counters checked below must not move for it.
  EXPECT_EQ(-1, Sockets_Send(-1, kLoopback, NetPort(9), "x", 1));
  Datagram received;
  EXPECT_LE(Sockets_Receive(client, received), 0);
  EXPECT_EQ(0, Sockets_Receive(0, received));
  EXPECT_EQ(0u, SocketsBytesSent);
  EXPECT_EQ(0u, SocketsBytesReceived);
}

TEST_F(SocketsTest, LargestDatagramFitsTheReceivedRecord) {
  Socket server = Sockets_OpenServer(0);
  Socket client = Sockets_OpenClient();
  ASSERT_NE(-1, server);
  ASSERT_NE(-1, client);
  std::string big(kMaxDatagram, 'z');
  // The last byte differs from the fill, so a datagram cut short or misplaced at its end would
  // show.
  big[kMaxDatagram - 1] = 'E';
  ASSERT_EQ(kMaxDatagram,
            Sockets_Send(client, kLoopback, NetPort(Sockets_LocalPort(server)),
                         big.data(), kMaxDatagram));
  Datagram received;
  ASSERT_EQ(kMaxDatagram, ReceiveWithin(server, received));
  EXPECT_EQ('E', received.data[kMaxDatagram - 1]);
}

TEST_F(SocketsTest, BindingAPortInUseFailsWithATrace) {
  Socket first = Sockets_OpenServer(0);
  ASSERT_NE(-1, first);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(-1, Sockets_OpenServer(Sockets_LocalPort(first)));
  std::string trace = ::testing::internal::GetCapturedStderr();
  // Position 0 means the trace must begin with this text; what follows it is left open.
  EXPECT_EQ(0u, trace.find("bind cod=")) << trace;
}

TEST_F(SocketsTest, DatagramTracesOnlyInModeSevenAndNoSendTraceForAcks) {
  Socket server = Sockets_OpenServer(0);
  Socket client = Sockets_OpenClient();
  ASSERT_NE(-1, server);
  ASSERT_NE(-1, client);
  uint16_t port = NetPort(Sockets_LocalPort(server));
  char bytes[51] = {};

  // Sends are traced above 50 bytes, receives whatever their length.
  struct Case {
    int debug;
    int length;
    bool sendTraced;
    bool receiveTraced;
  };
  // The lengths 50 and 51 sit on either side of the send limit, and mode 8 shows that 7 is matched
  // exactly, not as a minimum.
  const Case cases[] = {
      {0, 51, false, false}, {7, 12, false, true},  {7, 50, false, true},
      {7, 51, true, true},   {8, 51, false, false},
  };
  Datagram received;
  for (const Case& c : cases) {
    DebugMode = c.debug;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(c.length, Sockets_Send(client, kLoopback, port, bytes, c.length));
    // The whole captured text is compared below, so polls that find nothing must leave no trace
    // either.
    ASSERT_EQ(c.length, ReceiveWithin(server, received));
    std::string trace = ::testing::internal::GetCapturedStderr();
    std::string expected;
    if (c.sendTraced) {
      expected +=
          "Send Adr= 127.0.0.1:" + std::to_string(Sockets_LocalPort(server)) +
          " " + std::to_string(c.length) + " " + std::to_string(c.length) +
          "\n";
    }
    if (c.receiveTraced) {
      expected +=
          "Rece Frame 127.0.0.1:" + std::to_string(Sockets_LocalPort(client)) +
          " len=" + std::to_string(c.length) + "\n";
    }
    EXPECT_EQ(expected, trace) << c.debug << " " << c.length;
  }
  // A failed send is traced in mode 7 whatever its length.
  DebugMode = 7;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(-1, Sockets_Send(-1, kLoopback, NetPort(9), bytes, 5));
  // The two numbers after the address are the length asked for and the result of the send.
  EXPECT_EQ("Send Adr= 127.0.0.1:9 5 -1\n",
            ::testing::internal::GetCapturedStderr());
}

TEST_F(SocketsTest, ReceiveOnSocketZeroTracesOnceInModeEight) {
  for (int mode : {0, 7, 8}) {
    DebugMode = mode;
    ::testing::internal::CaptureStderr();
    Datagram received;
    EXPECT_EQ(0, Sockets_Receive(0, received));
    std::string trace = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(mode == 8 ? "Receive: socket=0\n" : "", trace) << mode;
  }
}

TEST_F(SocketsTest, AddressTextIsDottedDecimal) {
  EXPECT_STREQ("127.0.0.1", Sockets_AddrText(kLoopback));
  // The lowest byte is printed first: 0x0A, 0x02, 0x03, 0x04 gives 10.2.3.4.
  EXPECT_STREQ("10.2.3.4", Sockets_AddrText(0x0403020A));
  EXPECT_STREQ("255.255.255.255", Sockets_AddrText(0xFFFFFFFF));
}

TEST_F(SocketsTest, CloseSocketsClosesBothAndLogsTheStop) {
  ASSERT_NE(-1, Sockets_OpenServer(0));
  ASSERT_NE(-1, Sockets_OpenClient());
  EXPECT_GT(Sockets_ServerSocket(), 0);
  EXPECT_GT(Sockets_ClientSocket(), 0);
  Logger logger(kLogInfo, "stderr", kLogStderrMaxSize);
  SetProcessLogger(&logger);
  ::testing::internal::CaptureStderr();
  CloseSockets();
  std::string out = ::testing::internal::GetCapturedStderr();
  // The logger is a local object, so it is detached before the function ends and its address goes
  // stale.
  SetProcessLogger(nullptr);
  EXPECT_NE(std::string::npos, out.find(" [info]:  --- Stopped ---\n")) << out;
  EXPECT_EQ(0, Sockets_ServerSocket());
  EXPECT_EQ(0, Sockets_ClientSocket());
}

TEST(PrintfTest, LongestTextPassesAndOneMoreIsReplaced) {
  // One byte of the buffer is needed for the terminating NUL, so this is the longest text that
  // fits.
  std::string fits(kPrintfBufferSize - 1, 'a');
  ::testing::internal::CaptureStderr();
  f_printf(stderr, "%s", fits.c_str());
  EXPECT_EQ(fits, ::testing::internal::GetCapturedStderr());

  std::string overflow(kPrintfBufferSize, 'a');
  ::testing::internal::CaptureStderr();
  f_printf(stderr, "%s", overflow.c_str());
  // An overlong text is not truncated: this fixed message is written in its place, compared here
  // byte by byte.
  EXPECT_EQ("\xcc\xe0\xeb \xe1\xf3\xf4\xe5\xf0 f_printf()",
            ::testing::internal::GetCapturedStderr());
}

TEST(PrintfTest, FormattedTextIsNotFormattedAgain) {
  ::testing::internal::CaptureStderr();
  f_printf(stderr, "%s", "100% %d %s");
  EXPECT_EQ("100% %d %s", ::testing::internal::GetCapturedStderr());
  ::testing::internal::CaptureStderr();
  // A null stream falls back to standard error.
  f_printf(nullptr, "n=%d\n", 5);
  EXPECT_EQ("n=5\n", ::testing::internal::GetCapturedStderr());
}

TEST(PrintfTest, WithALoggerTheTextGoesToTheLogAtInfoNotToTheStream) {
  Logger logger(kLogInfo, "stderr", kLogStderrMaxSize);
  SetProcessLogger(&logger);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  f_printf(stdout, "value %d%%", 42);
  std::string log = ::testing::internal::GetCapturedStderr();
  std::string stream = ::testing::internal::GetCapturedStdout();
  SetProcessLogger(nullptr);
  EXPECT_NE(std::string::npos, log.find(" [info]: value 42%\n")) << log;
  EXPECT_EQ("", stream);
}

}  // namespace
}  // namespace qv

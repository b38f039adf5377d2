// Hostile datagrams at the server port, and the opening of the port.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "message/control_message.h"
#include "message/tcontainer.h"
#include "platform/udp.h"
#include "tests/netserver/server_fixture.h"
#include "transport/link_format.h"

namespace qv {
namespace {

using BadInputTest = ServerFixture;

// Sends 100,000 datagrams of three kinds from a socket that belongs to no node, then checks that
// the three sessions opened before still carry frames. The generator's seed is fixed, so a failing
// run makes the same choices again.
TEST_F(BadInputTest, RandomAndMutatedDatagramsLeaveTheSessionsWorking) {
  TestNode& op1 = Connect("op1", "o1");
  TestNode& pump = Connect("pump3", "p3");
  TestNode& cfg = Connect("cfgX", "cx");

  // Real datagrams to mutate: a login and a link data datagram of op1.
  uint8_t login[kLoginDatagramSize];
  uint32_t key[kKeyWords], word;
  MakeKey(key, "op1", "o1");
  ASSERT_TRUE(
      BuildLoginDatagram(login, key, "op1", testing_node::TestRandom, &word));
  TContainer* frame =
      BuildFrameBlock(0, 7, "pump3", "op1!AQA", "ctl", nullptr, "data", 4);
  std::vector<uint8_t> link(frame->Data(), frame->Data() + frame->used);
  TContainer::Free(frame);
  // The block's first four bytes become op1's live session word with the ack flag, so the mutated
  // copies start from a datagram that names a real session, though it comes from another port.
  const uint32_t session = Record("op1")->link.SessionWord() | kLinkAck;
  std::memcpy(link.data(), &session, 4);

  const Socket fuzz = Sockets_OpenClient();
  ASSERT_GT(fuzz, 0);
  const uint32_t server = testing_node::Loopback();
  const uint16_t port = testing_node::NetPort(port_);
  std::mt19937 rng(20131014);
  std::vector<uint8_t> d(1500);
  for (int i = 0; i < 100000; ++i) {
    int length = 0;
    switch (rng() % 3) {
      case 0:
        length = static_cast<int>(rng() % 1501);
        for (int k = 0; k < length; ++k) d[k] = static_cast<uint8_t>(rng());
        break;
      case 1:
        length = kLoginDatagramSize + static_cast<int>(rng() % 3) - 1;
        std::memcpy(d.data(), login, kLoginDatagramSize);
        // A length one above the login size sends this byte too; without the zero it could be left
        // over from an earlier round.
        d[kLoginDatagramSize] = 0;
        // One to three single-bit flips: a start of 2 runs for k = 2, 1, 0. Two flips may hit the
        // same bit and cancel out.
        for (int k = rng() % 3; k >= 0; --k)
          d[rng() % kLoginDatagramSize] ^= static_cast<uint8_t>(1 << rng() % 8);
        break;
      default:
        length = static_cast<int>(link.size());
        std::memcpy(d.data(), link.data(), link.size());
        for (int k = rng() % 4; k >= 0; --k)
          d[rng() % link.size()] = static_cast<uint8_t>(rng());
        if (rng() % 4 == 0) length = static_cast<int>(rng() % link.size());
        break;
    }
    Sockets_Send(fuzz, server, port, d.data(), length);
    // Taking datagrams in after each hundred keeps them from piling up in the server socket's
    // receive buffer, where the system drops what doesn't fit.
    if (i % 100 == 99) Pump(1);
  }
  Pump();
  UdpClose(fuzz);

  EXPECT_TRUE(op1.Connected());
  EXPECT_TRUE(Record("op1")->link.IsOpen());
  EXPECT_TRUE(Record("pump3")->link.IsOpen());
  EXPECT_TRUE(Record("cfgX")->link.IsOpen());
  pump.Send("op1", "note", "after");
  pump.Send("*", "note", "to all");
  op1.Control("echo still here");
  Pump();
  int notes = 0;
  for (const auto& m : op1.Messages()) {
    if (m.type == "note") ++notes;
    if (m.type == "synfo") {
      EXPECT_EQ(m.data, "still here");
    }
  }
  EXPECT_EQ(notes, 2);
  EXPECT_EQ(cfg.Messages().back().data, "to all");
}

TEST_F(BadInputTest, ShortAndEmptyDatagramsFromASessionAreDropped) {
  TestNode& op1 = Connect("op1", "o1");
  TestNode& pump = Connect("pump3", "p3");
  uint8_t bytes[11] = {};
  const uint32_t session = Record("pump3")->link.SessionWord() | kLinkAck;
  // Lengths 0 to 3 cut the session word itself; 4 to 10 carry it whole, followed by zero bytes.
  std::memcpy(bytes, &session, 4);
  for (int length = 0; length < 11; ++length) pump.SendRaw(bytes, length);
  Pump();
  pump.Send("op1", "note", "ok");
  Pump();
  EXPECT_EQ(op1.Messages().back().data, "ok");
}

TEST_F(BadInputTest, PortInUseIsReported) {
  const uint16_t busy = port_;
  NetServer().port = busy;
  // The failed open overwrites the socket with -1, so the one still open is kept here and put back
  // at the end.
  const Socket first = NetServer().socket;
  EXPECT_FALSE(ServerOpen(busy));
  EXPECT_EQ(NetServer().socket, -1);
  // The system's reason follows the port.
  char line[96];
  std::snprintf(line, sizeof line,
                "[error]: Can't bind on port: %u: Address already in use\n",
                busy);
  EXPECT_TRUE(log_.Contains(line));
  NetServer().socket = first;
}

TEST_F(BadInputTest, OpeningSetsTheStartValues) {
  UdpClose(NetServer().socket);
  const uint16_t port = port_;
  // Planted to differ from the real port, so the check below shows that ServerOpen stores its
  // argument.
  NetServer().port = 1117;
  ASSERT_TRUE(ServerOpen(port));  // the port just freed
  EXPECT_EQ(NetServer().port, port);
  EXPECT_EQ(NetServer().startTime, NetServer().now);
  char line[64];
  std::snprintf(line, sizeof line, " [info]: Bind on port: %u", port);
  EXPECT_TRUE(log_.Contains(line));
}

}  // namespace
}  // namespace qv

#include "transport/dtls_port.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/transport/dtls_fixture.h"

namespace qv {
namespace {

using dtlstest::Client;
using dtlstest::Network;
using dtlstest::Server;

// Handshake repeats after 50 ms (the library treats less than 15 ms as
// already due).
constexpr unsigned kQuickTimeoutUs = 50000;
constexpr int64_t kNow = 5000;
// A handshake message's type sits just after the record header.
constexpr uint8_t kHelloVerifyRequest = 3;

uint8_t HandshakeType(const std::vector<uint8_t>& datagram) {
  return datagram.size() > kDtlsRecordHeaderSize
             ? datagram[kDtlsRecordHeaderSize]
             : 0;
}

class DtlsPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDtlsFirstTimeoutForTests(kQuickTimeoutUs);
    server.accounts = {{"op1", "op1-secret"}, {"eng2", "eng2-secret"}};
  }
  void TearDown() override { SetDtlsFirstTimeoutForTests(0); }
  // Hands the server everything queued for it, and nothing back.
  void ServerTakes(int64_t now = kNow) {
    while (!net.toServer.empty()) {
      dtlstest::Wire w = net.toServer.front();
      net.toServer.pop_front();
      server.port().Input(w.bytes.data(), static_cast<int>(w.bytes.size()),
                          w.address, w.port, now);
    }
  }
  void ClientTakes(Client& c) {
    std::vector<uint8_t> plain(kMaxDatagram);
    while (!net.toClients.empty()) {
      dtlstest::Wire w = net.toClients.front();
      net.toClients.pop_front();
      c.session->Input(w.bytes.data(), static_cast<int>(w.bytes.size()),
                       plain.data(), kMaxDatagram, kNow);
    }
  }

  Network net;
  Server server{&net};
};

TEST_F(DtlsPortTest, FirstHelloGetsOnlyACookieAndLeavesNoState) {
  Client c;
  c.port = 0x1111;
  dtlstest::StartClient(net, c, "op1", "op1-secret", kNow);
  ServerTakes();
  // The answer is a HelloVerifyRequest; the server keeps nothing, so a
  // hello from a forged address costs it one small datagram.
  ASSERT_EQ(1u, net.toClients.size());
  EXPECT_EQ(kHelloVerifyRequest, HandshakeType(net.toClients.front().bytes));
  EXPECT_EQ(0, server.port().Associations());
  // The real sender answers with the cookie and the handshake goes on.
  ClientTakes(c);
  ServerTakes();
  EXPECT_EQ(1, server.port().Associations());
  EXPECT_EQ(1, server.port().Handshakes());
  EXPECT_TRUE(dtlstest::Settle(net, server, {&c}, kNow, 3000));
  EXPECT_EQ(0, server.port().Handshakes());
}

TEST_F(DtlsPortTest, CookieOfOneAddressAdmitsNoOther) {
  Client c;
  c.port = 0x1111;
  dtlstest::StartClient(net, c, "op1", "op1-secret", kNow);
  ServerTakes();
  ClientTakes(c);
  ASSERT_EQ(1u, net.toServer.size());
  const dtlstest::Wire hello = net.toServer.front();
  net.toServer.clear();
  struct Case {
    const char* name;
    uint32_t address;
    uint16_t port;
  };
  const Case cases[] = {{"other port", hello.address, 0x2222},
                        {"other address", 0x0300007F, hello.port}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    server.port().Input(hello.bytes.data(),
                        static_cast<int>(hello.bytes.size()), k.address, k.port,
                        kNow);
    EXPECT_EQ(0, server.port().Associations());
  }
}

TEST_F(DtlsPortTest, DatagramsFromUnknownPeersThatAreNoHelloAreDropped) {
  const std::vector<std::vector<uint8_t>> junk = {
      {0, 0, 0, 0, 'd', 'r', 'o', 'p'},
      std::vector<uint8_t>(12, 0x17),
      {kDtlsHandshake, 0xFE, 0xFD, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1},
      {kDtlsHandshake}};
  for (const auto& j : junk)
    server.port().Input(j.data(), static_cast<int>(j.size()), 0x0200007F,
                        0x1234, kNow);
  EXPECT_TRUE(net.toClients.empty());
  EXPECT_EQ(0, server.port().Associations());
}

TEST_F(DtlsPortTest, HandshakesInProgressAreBounded) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kDtlsMaxHandshakes + 5; ++i) {
    clients.push_back(std::make_unique<Client>());
    Client& c = *clients.back();
    c.port = static_cast<uint16_t>(0x4000 + i);
    dtlstest::StartClient(net, c, "op1", "op1-secret", kNow);
    ServerTakes();
    // Only the cookie reaches the client; the server's hello never does,
    // so each handshake stays in progress.
    ClientTakes(c);
    ServerTakes();
    net.toClients.clear();
  }
  EXPECT_EQ(kDtlsMaxHandshakes, server.port().Handshakes());
  // Handshakes past their time limit are dropped, which makes room again.
  server.port().Poll(kNow + kDtlsHandshakeSeconds);
  EXPECT_EQ(0, server.port().Handshakes());
  EXPECT_EQ(0, server.port().Associations());
  EXPECT_TRUE(server.refusals.empty());
}

TEST_F(DtlsPortTest, NewHandshakeFromTheSameAddressReplacesTheAssociation) {
  Client first;
  first.port = 0x1111;
  dtlstest::StartClient(net, first, "op1", "op1-secret", kNow);
  ASSERT_TRUE(dtlstest::Settle(net, server, {&first}, kNow, 3000));
  DtlsSession* old = server.port().Find(first.address, first.port);
  // The node restarts on the same port, without a close the server saw.
  Client again;
  again.port = first.port;
  dtlstest::StartClient(net, again, "op1", "op1-secret", kNow);
  ASSERT_TRUE(dtlstest::Settle(net, server, {&again}, kNow, 3000));
  EXPECT_EQ(std::vector<DtlsSession*>{old}, server.endedSessions);
  EXPECT_EQ(1, server.port().Associations());
  const uint8_t bytes[20] = {1, 2, 3};
  again.session->Send(bytes, sizeof bytes);
  dtlstest::Pump(net, server, {&again}, kNow);
  EXPECT_EQ(1u, server.delivered.size());
}

TEST_F(DtlsPortTest, PeersAreKeptApartByAddressAndPort) {
  Client a, b;
  a.port = 0x1111;
  b.port = 0x2222;
  dtlstest::StartClient(net, a, "op1", "op1-secret", kNow);
  dtlstest::StartClient(net, b, "eng2", "eng2-secret", kNow);
  ASSERT_TRUE(dtlstest::Settle(net, server, {&a, &b}, kNow, 3000));
  EXPECT_EQ(2, server.port().Associations());
  EXPECT_STREQ("op1", server.port().Find(a.address, a.port)->Identity());
  EXPECT_STREQ("eng2", server.port().Find(b.address, b.port)->Identity());
  // A's datagram fed in as if from B's port does not verify there.
  const uint8_t bytes[30] = {9};
  a.session->Send(bytes, sizeof bytes);
  dtlstest::Wire w = net.toServer.front();
  net.toServer.clear();
  server.port().Input(w.bytes.data(), static_cast<int>(w.bytes.size()),
                      b.address, b.port, kNow);
  EXPECT_TRUE(server.delivered.empty());
}

TEST_F(DtlsPortTest, IdleAssociationIsEnded) {
  Client c;
  c.port = 0x1111;
  dtlstest::StartClient(net, c, "op1", "op1-secret", kNow);
  ASSERT_TRUE(dtlstest::Settle(net, server, {&c}, kNow, 3000));
  server.port().Poll(kNow + kDtlsIdleSeconds - 1);
  EXPECT_EQ(1, server.port().Associations());
  server.port().Poll(kNow + kDtlsIdleSeconds);
  EXPECT_EQ(0, server.port().Associations());
  EXPECT_EQ(1u, server.endedSessions.size());
  // The close went to the peer.
  dtlstest::Pump(net, server, {&c}, kNow);
  EXPECT_TRUE(c.session->Ended());
}

}  // namespace
}  // namespace qv

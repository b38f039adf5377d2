/*
 * Runs a DTLS client session against a server port over an in-memory network and checks what each
 * end delivers, refuses or reports. The fixture holds one network, server and client; a test opens
 * the association first, then sends on one side and pumps, which carries the queued datagrams
 * across and fills the `delivered` lists. Time is an argument, so a handshake limit is reached by
 * polling with a later second instead of waiting. The tests cover intact transfer, failed and
 * unanswered handshakes, loss, replay and forgery, and closing. Two tests without the fixture
 * check how the key is derived from login and password.
 */
#include "transport/dtls_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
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
constexpr int64_t kNow = 1000;

// Bytes that are easy to find in a capture: a repeated text.
std::vector<uint8_t> Pattern(int length, char first = 'a') {
  // The text is 21 characters long and repeats. The phrase "pressure high" fills indexes 7 to 19,
  // so a pattern needs at least 20 bytes to contain it. Index 0 is replaced by `first`, which
  // tells patterns of equal length apart.
  const std::string text = "pump 7 pressure high ";
  std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i)
    bytes[i] = static_cast<uint8_t>(i == 0 ? first : text[i % text.size()]);
  return bytes;
}

// The search compares uint8_t with char, which works for ASCII needles. A needle byte above 127
// would not match where char is signed.
bool Contains(const std::vector<uint8_t>& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(),
                     needle.end()) != haystack.end();
}

class DtlsSessionTest : public ::testing::Test {
 protected:
  // The short repeat time is set outside the fixture's own state and must be in place before a
  // session starts. TearDown sets it to 0 so that it does not carry over into other tests of the
  // same program.
  void SetUp() override {
    SetDtlsFirstTimeoutForTests(kQuickTimeoutUs);
    server.accounts = {{"op1", "op1-secret"}};
    client.port = 0x3930;
  }
  void TearDown() override { SetDtlsFirstTimeoutForTests(0); }

  // Returns true only if the handshake finishes within `milliseconds`. Tests that expect a failure
  // pass 400 rather than the default 3000. All sessions start at second kNow, so later time limits
  // are counted from there.
  bool Open(const char* identity = "op1", const char* password = "op1-secret",
            int milliseconds = 3000) {
    dtlstest::StartClient(net, client, identity, password, kNow);
    if (!client.session) return false;
    return dtlstest::Settle(net, server, {&client}, kNow, milliseconds);
  }
  // The lookup is made anew on each call and gives null once the server has dropped the
  // association, so callers check for null before using the result where that can happen.
  DtlsSession* ServerSide() {
    return server.port().Find(client.address, client.port);
  }
  void Pump() { dtlstest::Pump(net, server, {&client}, kNow); }

  // `server` is built with the address of `net`, so `net` has to be declared first. Members are
  // destroyed in reverse order, which also keeps the network alive until client and server are
  // gone.
  Network net;
  Server server{&net};
  Client client;
};

TEST_F(DtlsSessionTest, LinkDatagramsOfEverySizeCrossBothWaysWhole) {
  ASSERT_TRUE(Open());
  ASSERT_NE(nullptr, ServerSide());
  EXPECT_STREQ("op1", ServerSide()->Identity());
  // One record, the largest single record, two records and the longest
  // datagram a link sends (two full records and one more).
  for (int length : {1, 12, 600, kDtlsMaxRecordPlain, kDtlsMaxRecordPlain + 1,
                     kMaxDatagram}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> up = Pattern(length, 'u');
    const std::vector<uint8_t> down = Pattern(length, 'd');
    // The lists grow over the whole test, so they are emptied for each length; otherwise the
    // counts of 1 below would hold only in the first round.
    server.delivered.clear();
    client.delivered.clear();
    // Send reports the plain length it was given, not the larger number of bytes that go on the
    // wire.
    ASSERT_EQ(length, client.session->Send(up.data(), length));
    // However many records it takes, it leaves as one UDP datagram.
    ASSERT_EQ(1u, net.toServer.size());
    EXPECT_LE(static_cast<int>(net.toServer.front().bytes.size()),
              kDtlsMaxWireDatagram);
    // The server sends before anything is pumped, so datagrams of both directions are under way in
    // the same Pump.
    ASSERT_EQ(length, ServerSide()->Send(down.data(), length));
    Pump();
    ASSERT_EQ(1u, server.delivered.size());
    EXPECT_TRUE(server.delivered[0] == up);
    ASSERT_EQ(1u, client.delivered.size());
    EXPECT_TRUE(client.delivered[0] == down);
  }
  // This looks at each captured datagram, handshake included. The rounds of 1 and 12 bytes cannot
  // trip the check, since they are too short to hold the phrase; the longer ones can.
  for (const auto& wire : net.everything)
    EXPECT_FALSE(Contains(wire, "pressure high")) << "plaintext on the wire";
}

TEST_F(DtlsSessionTest, DatagramTooLongForALinkIsRefused) {
  ASSERT_TRUE(Open());
  const std::vector<uint8_t> bytes = Pattern(kMaxDatagram + 1);
  // One byte over the limit gives -1, queues nothing and leaves the session open, so a caller can
  // go on with shorter datagrams.
  EXPECT_EQ(-1, client.session->Send(bytes.data(), kMaxDatagram + 1));
  EXPECT_TRUE(net.toServer.empty());
  EXPECT_TRUE(client.session->IsOpen());
}

TEST_F(DtlsSessionTest, DatagramHandedInDuringTheHandshakeLeavesWhenItIsDone) {
  dtlstest::StartClient(net, client, "op1", "op1-secret", kNow);
  ASSERT_TRUE(client.session);
  const std::vector<uint8_t> first = Pattern(40, '1');
  const std::vector<uint8_t> login = Pattern(40, '2');
  // During the handshake the return value means accepted, not sent: the first datagram also
  // reports 40 although the second one then takes its place.
  EXPECT_EQ(40, client.session->Send(first.data(), 40));
  EXPECT_EQ(40, client.session->Send(login.data(), 40));
  ASSERT_TRUE(dtlstest::Settle(net, server, {&client}, kNow, 3000));
  Pump();
  // Only the latest one is kept: a login datagram replaces the one before.
  ASSERT_EQ(1u, server.delivered.size());
  EXPECT_TRUE(server.delivered[0] == login);
}

TEST_F(DtlsSessionTest, WrongPasswordFailsTheHandshakeOnBothEnds) {
  EXPECT_FALSE(Open("op1", "op1-wrong", 400));
  // The server names the reason as soon as the peer's Finished fails.
  EXPECT_EQ(std::vector<std::string>{"wrong op1"}, server.refusals);
  EXPECT_EQ(0, server.port().Associations());
  // The client hears nothing more and gives up at its time limit.
  EXPECT_FALSE(client.session->IsOpen());
  // Polling with the second at which the limit falls ends the session at once; no real time
  // passes. The reason is the same "no answer" as for an unknown login, so the client cannot tell
  // the two cases apart.
  client.session->Poll(kNow + kDtlsHandshakeSeconds);
  EXPECT_TRUE(client.session->Ended());
  EXPECT_NE(nullptr, std::strstr(client.session->Reason(), "no answer"));
  EXPECT_TRUE(server.delivered.empty());
}

TEST_F(DtlsSessionTest, UnknownIdentityFailsAsAWrongPasswordDoes) {
  EXPECT_FALSE(Open("ghost", "whatever", 400));
  // Only the server's own record separates an unknown login from a wrong password.
  EXPECT_EQ(std::vector<std::string>{"unknown ghost"}, server.refusals);
  EXPECT_EQ(0, server.port().Associations());
  // No alert tells the client that the login does not exist.
  EXPECT_FALSE(client.session->Ended());
  client.session->Poll(kNow + kDtlsHandshakeSeconds);
  EXPECT_NE(nullptr, std::strstr(client.session->Reason(), "no answer"));
}

TEST_F(DtlsSessionTest, NoAnswerEndsTheHandshakeAtItsTimeLimit) {
  dtlstest::StartClient(net, client, "op1", "op1-secret", kNow);
  net.toServer.clear();  // nobody at the other end
  // The limit is inclusive: one second before it the session is still waiting, and at exactly kNow
  // + kDtlsHandshakeSeconds it has ended.
  client.session->Poll(kNow + kDtlsHandshakeSeconds - 1);
  EXPECT_FALSE(client.session->Ended());
  client.session->Poll(kNow + kDtlsHandshakeSeconds);
  EXPECT_TRUE(client.session->Ended());
  uint8_t plain[64];
  const uint8_t junk[20] = {23, 0xFE, 0xFD};
  // An ended session answers -1 to both Input and Send. That differs from 0, which an open session
  // returns for a datagram that yields no data.
  EXPECT_EQ(-1, client.session->Input(junk, sizeof junk, plain, sizeof plain,
                                      kNow + 11));
  EXPECT_EQ(-1, client.session->Send(junk, sizeof junk));
}

TEST_F(DtlsSessionTest, HandshakeAndDataGetThroughALossyNetwork) {
  // A fifth of the datagrams lost while the handshake runs (a fixed
  // pseudo-random draw, so every run loses the same ones).
  std::mt19937 draw(5);
  int lostInHandshake = 0;
  // The increment runs only when the draw is a loss, and its result is above 0, so it counts the
  // loss without changing the answer.
  net.lose = [&](int) { return draw() % 5 == 0 && ++lostInHandshake > 0; };
  ASSERT_TRUE(Open());
  EXPECT_GT(lostInHandshake, 0);
  // Then one in twenty: a lost record is simply a lost link datagram; the
  // ones after it still come out whole.
  net.lose = [](int n) { return n % 20 == 7; };
  int sent = 0, lost = 0;
  for (int i = 0; i < 100; ++i) {
    // The first byte carries i and the length is 100 + i, so a delivered datagram identifies
    // itself: one that starts with 7 must be the 107-byte pattern. With i below 100 the value fits
    // a char of either sign.
    const std::vector<uint8_t> bytes = Pattern(100 + i, static_cast<char>(i));
    client.session->Send(bytes.data(), static_cast<int>(bytes.size()));
    // The rule is asked before Pump, with the number the next datagram taken will have. It depends
    // on n alone, so asking twice does no harm; the random draw above would move on with each
    // call.
    if (net.lose(net.taken)) ++lost;
    ++sent;
    Pump();
  }
  ASSERT_EQ(static_cast<std::size_t>(sent - lost), server.delivered.size());
  for (const auto& d : server.delivered) {
    const int i = static_cast<uint8_t>(d[0]);
    EXPECT_TRUE(d == Pattern(100 + i, static_cast<char>(i)));
  }
  EXPECT_GT(lost, 0);
}

TEST_F(DtlsSessionTest, ReplayedOrAlteredDatagramsYieldNothing) {
  ASSERT_TRUE(Open());
  const std::vector<uint8_t> bytes = Pattern(64);
  client.session->Send(bytes.data(), 64);
  // The copy has to be made before Pump, which takes the datagram off the queue.
  const dtlstest::Wire wire = net.toServer.front();
  Pump();
  ASSERT_EQ(1u, server.delivered.size());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {{"replayed", wire.bytes},
                             {"byte flipped", wire.bytes},
                             {"cut short", wire.bytes},
                             {"header only", wire.bytes}};
  // The record holds 64 bytes of data behind a 13-byte header, so it is at least 77 bytes long and
  // its middle lies in the protected part, not in the header.
  cases[1].bytes[cases[1].bytes.size() / 2] ^= 0x40;
  // The header is left as it was here and in the next case, so its length field promises more
  // bytes than the datagram has.
  cases[2].bytes.resize(cases[2].bytes.size() - 5);
  cases[3].bytes.resize(kDtlsRecordHeaderSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.port().Input(c.bytes.data(), static_cast<int>(c.bytes.size()),
                        wire.address, wire.port, kNow);
    // The count stays at 1, from the genuine delivery; a forged or repeated datagram that got
    // through would raise it.
    EXPECT_EQ(1u, server.delivered.size());
  }
  // The association goes on.
  client.session->Send(bytes.data(), 64);
  Pump();
  EXPECT_EQ(2u, server.delivered.size());
  EXPECT_TRUE(ServerSide() != nullptr && ServerSide()->IsOpen());
}

TEST_F(DtlsSessionTest, ForgedRecordsFromAnyoneLeaveTheAssociationOpen) {
  ASSERT_TRUE(Open());
  // What someone who only knows the addresses can send to either end.
  const auto Record = [](uint8_t type, uint16_t epoch, int length) {
    std::vector<uint8_t> r = {
        type, 0xFE, 0xFD, uint8_t(epoch >> 8),  uint8_t(epoch), 0, 0, 0,
        0,    0,    7,    uint8_t(length >> 8), uint8_t(length)};
    r.resize(r.size() + static_cast<std::size_t>(length), 0x5A);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"data shorter than its tag", Record(23, 1, 12)},
      {"data of the next epoch", Record(23, 2, 40)},
      {"header of an unknown type", Record(0, 0, 0)},
      {"unknown type in the epoch", Record(0, 1, 20)},
      {"alert in clear", Record(21, 0, 2)},
      {"alert in the epoch", Record(21, 1, 26)},
      {"handshake in the epoch", Record(22, 1, 40)},
      {"key change record in the epoch", Record(20, 1, 1)},
      {"two bytes", {0, 0}},
      {"longer than the datagram", Record(23, 1, 40)},
      {"another version", Record(23, 1, 40)},
      {"a far epoch", Record(23, 0x2001, 40)},
  };
  cases[10].bytes.resize(30);
  cases[11].bytes[2] = 0xE9;
  cases.push_back({"several in one", cases[0].bytes});
  // Joined to the 25 bytes of the first case, these add 13, 33 and 2, which makes 73 bytes. The
  // two-byte piece comes last, so the datagram ends in a rest too short for a record header.
  for (int i : {2, 3, 8})
    cases.back().bytes.insert(cases.back().bytes.end(), cases[i].bytes.begin(),
                              cases[i].bytes.end());
  uint8_t plain[kMaxDatagram];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result must be 0, nothing to deliver, and not -1, which would mean that the forged bytes
    // had ended the session.
    EXPECT_EQ(0, client.session->Input(c.bytes.data(),
                                       static_cast<int>(c.bytes.size()), plain,
                                       kMaxDatagram, kNow))
        << client.session->Reason();
    server.port().Input(c.bytes.data(), static_cast<int>(c.bytes.size()),
                        client.address, client.port, kNow);
    // Anything the server sent in answer is thrown away, so the client is judged on the forged
    // bytes alone. All cases share one association, hence the ASSERTs: once it is lost, later
    // cases would show nothing.
    net.toClients.clear();
    ASSERT_TRUE(client.session->IsOpen()) << client.session->Reason();
    ASSERT_TRUE(ServerSide() != nullptr && ServerSide()->IsOpen());
  }
  const std::vector<uint8_t> bytes = Pattern(64);
  client.session->Send(bytes.data(), 64);
  ServerSide()->Send(bytes.data(), 64);
  Pump();
  EXPECT_EQ(1u, server.delivered.size());
  EXPECT_EQ(1u, client.delivered.size());
}

TEST_F(DtlsSessionTest, CloseEndsThePeersAssociationToo) {
  ASSERT_TRUE(Open());
  // The pointer is fetched while the association exists, because the lookup finds nothing after
  // the close has arrived. Afterwards it is only compared, never dereferenced.
  DtlsSession* serverSide = ServerSide();
  client.session->Close();
  EXPECT_TRUE(client.session->Ended());
  Pump();
  EXPECT_EQ(std::vector<DtlsSession*>{serverSide}, server.endedSessions);
  EXPECT_EQ(0, server.port().Associations());
}

TEST(DtlsKeyTest, KeyIsTheDocumentedDerivation) {
  // PBKDF2-HMAC-SHA256("op1-secret", "qvnode-dtls-psk:op1", 4096, 32): a
  // peer written elsewhere computes the same from the documented recipe.
  const uint8_t expected[kDtlsKeySize] = {
      0x7f, 0x97, 0xe3, 0x92, 0xc6, 0x98, 0x3f, 0xdc, 0x1c, 0x1c, 0x93,
      0xc3, 0x69, 0x3d, 0x83, 0x8f, 0x48, 0xe5, 0xaf, 0x3b, 0xff, 0xde,
      0xab, 0x81, 0x1c, 0x3f, 0x44, 0x75, 0x61, 0x95, 0xe2, 0x63};
  uint8_t key[kDtlsKeySize];
  // Comparing with fixed bytes catches a change of salt, iteration count or hash. A test in which
  // both ends use this same function would still pass after such a change.
  ASSERT_TRUE(DeriveDtlsKey("op1", "op1-secret", key));
  EXPECT_EQ(0, std::memcmp(expected, key, kDtlsKeySize));
}

TEST(DtlsKeyTest, KeyDependsOnLoginAndPassword) {
  uint8_t a[kDtlsKeySize], b[kDtlsKeySize], c[kDtlsKeySize],
      again[kDtlsKeySize];
  ASSERT_TRUE(DeriveDtlsKey("op1", "secret", a));
  ASSERT_TRUE(DeriveDtlsKey("op2", "secret", b));
  // Only the case of the last letter differs from the first password. The repeated call below
  // shows that equal input gives an equal key, so the differences come from the input.
  ASSERT_TRUE(DeriveDtlsKey("op1", "secreT", c));
  ASSERT_TRUE(DeriveDtlsKey("op1", "secret", again));
  EXPECT_EQ(0, std::memcmp(a, again, kDtlsKeySize));
  EXPECT_NE(0, std::memcmp(a, b, kDtlsKeySize));
  EXPECT_NE(0, std::memcmp(a, c, kDtlsKeySize));
}

}  // namespace
}  // namespace qv

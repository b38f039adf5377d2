// The login dialogue, full names and the refusals of the login check.
#include <gtest/gtest.h>

#include <cstring>

#include "message/control_message.h"
#include "netserver/login_check.h"
#include "platform/net_address.h"
#include "tests/netserver/server_fixture.h"

namespace qv {
namespace {

using LoginTest = ServerFixture;

TEST_F(LoginTest, DialogueRunsInOrder) {
  // The third argument is the host id, which ends up in the full name: 1 gives the "AQA" of
  // "op1!AQA".
  TestNode& op = Connect("op1", "o1", 1);
  std::vector<std::string> c = op.Controls();
  ASSERT_GE(c.size(), 5u);
  EXPECT_EQ(c[0], "version 0.47 Oct 14 2013 15:09:26");
  char name[128];
  // The checksum is read from the running server, so an edit of the test registry does not break
  // this line. %4X pads a short value with blanks on the left, not with zeros.
  std::snprintf(name, sizeof name, "name srv1 113 %4X m1 5",
                NetServer().registryChecksum);
  EXPECT_EQ(c[1], name);
  EXPECT_EQ(c[2], "time 1000000");
  EXPECT_EQ(c[3], "youre op1!AQA");
  EXPECT_EQ(c[4], "attached op1!AQA");
  EXPECT_EQ(op.frames[0].destination, "op1");
  EXPECT_EQ(op.frames[0].source, "_Net");
  EXPECT_TRUE(log_.Contains("Registered: op1 from 127.0.0.1"));
  Abonent* r = Record("op1");
  EXPECT_EQ(r->fullName, "op1!AQA");
  EXPECT_EQ(r->attached, 1u);
  // The same value as in the "time" control above: both come from the server's clock, which the
  // test controls.
  EXPECT_EQ(r->loginTime, 1000000);
  EXPECT_TRUE(NetServer().connected.Contains(r));
  EXPECT_TRUE(NetServer().broadcast.Contains(r));
}

// The suffixes agree with the first three base64 characters of the host id's bytes, lowest byte
// first. For 0x030201 the bytes are 01 02 03, base64 "AQID", so the suffix is "AQI"; 0 gives
// "AAA". The mark before it is '!' for a workstation and '#' otherwise, but it does not settle
// membership of the broadcast set: cfg1 has '#' and is in it, pump3 has '#' and is not.
TEST_F(LoginTest, FullNamesMarkWorkstationsAndPlainAbonents) {
  struct Case {
    const char* login;
    const char* password;
    uint32_t hostId;
    const char* fullName;
    bool broadcast;
  } cases[] = {{"op1", "o1", 1, "op1!AQA", true},
               {"pump3", "p3", 1, "pump3#AQA", false},
               {"cfg1", "c1", 0, "cfg1#AAA", true},
               {"op2", "o2", 0x030201, "op2!AQI", true}};
  for (const Case& c : cases) {
    // The nodes stay connected through the loop, so the check after it finds all four in one list.
    TestNode& n = Connect(c.login, c.password, c.hostId);
    EXPECT_EQ(n.FullName(), c.fullName);
    EXPECT_EQ(Record(c.login)->fullName, n.FullName());
    EXPECT_EQ(NetServer().broadcast.Contains(Record(c.login)), c.broadcast);
  }
  // "attached" lists every node with a full name, in the set's order.
  EXPECT_TRUE(
      nodes_[0]->HasControl("attached op1!AQA pump3#AQA cfg1#AAA op2!AQI"));
}

TEST_F(LoginTest, PlainAbonentGetsAllRightsInName) {
  TestNode& n = Connect("pump3", "p3");
  ASSERT_GE(n.Controls().size(), 2u);
  char name[64];
  // The rights field is -1, every bit set, where op1 gets 113. The text ends in a blank because
  // nothing follows the checksum here.
  std::snprintf(name, sizeof name, "name srv1 -1 %4X ",
                NetServer().registryChecksum);
  EXPECT_EQ(n.Controls()[1], name);
}

TEST_F(LoginTest, WrongWorkstationPasswordIsAnsweredWithADropNotice) {
  TestNode& n = Node("op1", "o1");
  n.Login("wrong");
  Pump();
  EXPECT_FALSE(Record("op1")->link.IsOpen());
  ASSERT_EQ(n.drops.size(), 1u);
  // rfind with position 0 tests for a prefix only, so further text after the address would also
  // pass.
  EXPECT_EQ(n.drops[0].rfind("drop srv1 Wrong password: op1 on: 127.0.0.1", 0),
            0u)
      << n.drops[0];
  EXPECT_TRUE(log_.Contains("[error]: Wrong password: op1 on: 127.0.0.1"));
}

TEST_F(LoginTest, DropNoticeBytesOnTheWire) {
  // The longest server name and login make a text of more than 80 bytes,
  // so the notice has complemented and plain parts.
  const std::string login(27, 'w');
  WriteRegistry(std::string(DefaultRegistry()) + "<Arm login=\"" + login +
                "\" pass=\"pw\"/>\n");
  LoadRegistry();
  ASSERT_TRUE(NetServer().registryLoaded);
  SetServerName("server_name_14");
  // This session occupies the login, so the next one draws the "Already connected" refusal, which
  // names both addresses and is long enough for the test.
  Connect(login, "pw");
  TestNode& n = Node(login, "pw");
  n.Login();
  Pump();
  ASSERT_EQ(n.rawDrops.size(), 1u);
  // The length is 39 bytes up to the login, 27 for the login and 31 for the addresses, 97 in all.
  // The datagram then has 117 bytes: 4 zero bytes and an area of 113, in which the text's last 17
  // bytes lie past the complemented part.
  const std::string text = "drop server_name_14 Already connected: " + login +
                           " on: 127.0.0.1,new on 127.0.0.1";
  ASSERT_GT(text.size(), 80u);
  const std::string& raw = n.rawDrops[0];
  ASSERT_EQ(raw.size(), text.size() + 20);
  EXPECT_EQ(raw.substr(0, 4), std::string(4, '\0'));
  std::string area = raw.substr(4);
  // Complementing twice restores a byte. Only the copy is changed, so the last check still sees
  // the bytes as they were sent.
  for (int i = 0; i < kComplementedBytes; ++i)
    area[i] = static_cast<char>(~area[i]);
  EXPECT_EQ(area.substr(0, text.size()), text);
  EXPECT_EQ(area[text.size()], '\0');
  // Beyond the first 80 bytes the text travels as it stands.
  EXPECT_EQ(raw.substr(4 + kComplementedBytes, text.size() - 80),
            text.substr(80));
}

TEST_F(LoginTest, RefusalsAreReportedOnceIn25Seconds) {
  TestNode& stranger = Node("nobody", "x");
  stranger.Login();
  Pump();
  ASSERT_EQ(stranger.drops.size(), 1u);
  EXPECT_EQ(stranger.drops[0], "drop srv1 Unknown host: nobody on: 127.0.0.1");
  // 10 seconds later: silent, for any login.
  NetServer().now += 10;
  // Emptied so that the check for "[error]" below covers only the second round: within the period
  // the log is silent as well as the wire.
  log_.Clear();
  TestNode& op = Node("op1", "o1");
  op.Login("wrong");
  stranger.Login();
  Pump();
  EXPECT_EQ(stranger.drops.size(), 1u);
  EXPECT_TRUE(op.drops.empty());
  EXPECT_FALSE(log_.Contains("[error]"));
  // 25 seconds after the first: still silent; 26: reported again.
  NetServer().now += 15;
  stranger.Login();
  Pump();
  EXPECT_EQ(stranger.drops.size(), 1u);
  // The silent refusals at 10 and 25 seconds did not restart the period; otherwise this one, 26
  // seconds after the first, would be silent too.
  NetServer().now += 1;
  stranger.Login();
  Pump();
  EXPECT_EQ(stranger.drops.size(), 2u);
}

TEST_F(LoginTest, PlainAbonentWithWrongPasswordIsLoggedWithoutNotice) {
  TestNode& n = Node("pump3", "p3");
  n.Login("bad");
  Pump();
  EXPECT_TRUE(n.drops.empty());
  EXPECT_TRUE(log_.Contains("Wrong password: pump3 on: 127.0.0.1"));
}

TEST_F(LoginTest, AddressOutsideTheListIsDenied) {
  // The password is the node's own, so the refusal comes from the address list, which does not
  // admit 127.0.0.1.
  TestNode& n = Node("ipd", "ip");
  n.Login();
  Pump();
  ASSERT_EQ(n.drops.size(), 1u);
  EXPECT_EQ(n.drops[0], "drop srv1 IP denied: ipd on: 127.0.0.1");
  EXPECT_FALSE(Record("ipd")->link.IsOpen());
}

TEST_F(LoginTest, SecondSessionOfALoginIsRefused) {
  TestNode& first = Connect("op1", "o1");
  TestNode& second = Node("op1", "o1");
  second.Login();
  Pump();
  ASSERT_EQ(second.drops.size(), 1u);
  char expected[128];
  std::snprintf(expected, sizeof expected,
                "drop srv1 Already connected: op1 on: 127.0.0.1,new on "
                "127.0.0.1");
  EXPECT_EQ(second.drops[0], expected);
  EXPECT_TRUE(first.Connected());
  // The record still points at the first node's port, so the refused login did not take over the
  // live session.
  EXPECT_EQ(Record("op1")->link.port, testing_node::NetPort(first.LocalPort()));
}

TEST_F(LoginTest, MalformedLoginDatagramsAreDroppedSilently) {
  TestNode& n = Node("op1", "o1");
  uint8_t good[kLoginDatagramSize];
  uint32_t key[kKeyWords], word;
  MakeKey(key, "op1", "o1");
  // Built with the right key, so each datagram sent below fails for a single flaw: a changed bit,
  // a missing byte or an extra one.
  ASSERT_TRUE(
      BuildLoginDatagram(good, key, "op1", testing_node::TestRandom, &word));
  uint8_t bad[kLoginDatagramSize + 1];
  std::memcpy(bad, good, sizeof good);
  bad[0] ^= 1;  // check word off by one bit
  n.SendRaw(bad, kLoginDatagramSize);
  n.SendRaw(good, kLoginDatagramSize - 1);
  // Flipping the same bit again restores the valid bytes, which leaves the extra length as the
  // last datagram's only flaw.
  bad[0] ^= 1;
  bad[kLoginDatagramSize] = 0;
  n.SendRaw(bad, kLoginDatagramSize + 1);
  Pump();
  EXPECT_FALSE(Record("op1")->link.IsOpen());
  EXPECT_FALSE(log_.Contains("[error]"));
  // The refusal clock was not used up: a real refusal right after is told.
  TestNode& stranger = Node("nobody", "x");
  stranger.Login();
  Pump();
  EXPECT_EQ(stranger.drops.size(), 1u);
}

TEST_F(LoginTest, AddressListRules) {
  Abonent r;
  const uint32_t net10 = ParseDottedAddress("10.0.0.0");
  r.addressList.address[0] = net10;
  r.addressList.mask[0] = ParseDottedAddress("255.255.255.0");
  r.addressList.address[1] = ParseDottedAddress("192.168.1.5");
  r.addressList.mask[1] = 0;
  EXPECT_TRUE(AddressAllowed(r, ParseDottedAddress("10.0.0.77")));
  EXPECT_TRUE(AddressAllowed(r, ParseDottedAddress("192.168.1.5")));
  EXPECT_FALSE(AddressAllowed(r, ParseDottedAddress("192.168.1.6")));
  EXPECT_FALSE(AddressAllowed(r, ParseDottedAddress("10.0.1.77")));
  // A record without any list entry admits every address.
  Abonent empty;
  EXPECT_TRUE(AddressAllowed(empty, ParseDottedAddress("1.2.3.4")));
}

}  // namespace
}  // namespace qv

// The settings of the slots and the login: AssignServer, SwitchServer,
// AssignLogin, the handler mask and the doubling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/failure.h"
#include "node/node_lifecycle.h"
#include "node/node_state.h"
#include "node/server_slot.h"

namespace qv {
namespace {

// The tests here call the setting functions directly and read the outcome back from the slot that
// SlotByNumber finds or from the state behind Node(). Slots, login and handler mask are shared by
// the whole process, so the node is reset before and after a test, and hosted mode is switched on
// after the first reset. No server has to answer: assigning an address is enough to give a slot
// its socket.
class AssignServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NodeStateReset();
    SetHostedMode(true);
  }
  void TearDown() override { NodeStateReset(); }
};

// The port as a number in host order, from the link's network order.
unsigned HostPort(const ServerSlot* slot) {
  // Reading single bytes keeps the result independent of the host's byte order: 1117 is stored as
  // 4 and 93, and 4 * 256 + 93 = 1117.
  const unsigned char* b =
      reinterpret_cast<const unsigned char*>(&slot->link.port);
  return unsigned(b[0]) << 8 | b[1];
}

TEST_F(AssignServerTest, PortsAndNumbers) {
  // A missing port and port 0 both give 1117, and 70000 keeps its low 16 bits, 70000 - 65536 =
  // 4464.
  struct Case {
    const char* address;
    unsigned port;
    bool secure;
  } cases[] = {
      {"127.0.0.1", 1117, false},          {"127.0.0.1:0", 1117, false},
      {"127.0.0.1:2000", 2000, false},     {"127.0.0.1:70000", 4464, false},
      {"dtls:127.0.0.1:1118", 1118, true}, {"DTLS:127.0.0.1", 1117, true},
      {"127.0.0.1:1119", 1119, false}};
  for (const Case& c : cases) {
    // Slot 3 is assigned again for each case, so the last one also shows that a plain address
    // clears the secure flag left by "DTLS:".
    ASSERT_TRUE(AssignServer(3, c.address, "pw")) << c.address;
    const ServerSlot* slot = SlotByNumber(3);
    EXPECT_EQ(HostPort(slot), c.port) << c.address;
    EXPECT_EQ(slot->secure, c.secure) << c.address;
    EXPECT_STREQ(slot->addressText, "127.0.0.1");
    EXPECT_STREQ(slot->serverName, "unknown");
    EXPECT_EQ(slot->switchState, 0);
    EXPECT_GT(slot->link.socket, 0);
    EXPECT_EQ(Node().lastSocket, slot->link.socket);
  }
  EXPECT_FALSE(AssignServer(11, "127.0.0.1", "pw"));
  EXPECT_FALSE(AssignServer(0, "127.0.0.1", "pw"));
  EXPECT_FALSE(AssignServer(2, "", "pw"));
  // A prefix with nothing behind it is refused like an empty address, while a host name that
  // cannot be resolved throws Failure.
  EXPECT_FALSE(AssignServer(2, "dtls:", "pw"));
  EXPECT_THROW(AssignServer(2, "no.such.host.invalid", "pw"), Failure);
}

TEST_F(AssignServerTest, SwitchNeedsAnAddressAndAKnownMode) {
  EXPECT_FALSE(SwitchServer(4, 1));  // never assigned
  EXPECT_EQ(SlotByNumber(4)->switchState, 0);
  ASSERT_TRUE(AssignServer(4, "127.0.0.1:3000", "pw"));
  EXPECT_FALSE(SwitchServer(4, 2));
  EXPECT_FALSE(SwitchServer(12, 1));
  EXPECT_TRUE(SwitchServer(4, 1));
  EXPECT_EQ(SlotByNumber(4)->switchState, 1);
  EXPECT_EQ(SlotByNumber(4)->serverNumber, 4);
  EXPECT_TRUE(SwitchServer(4, 0));
  EXPECT_EQ(SlotByNumber(4)->switchState, 0);
}

TEST_F(AssignServerTest, LoginNeedsALetterFirst) {
  EXPECT_TRUE(AssignLogin("op1"));
  EXPECT_STREQ(Node().login, "op1");
  EXPECT_STREQ(Node().nodeName, "-");
  // A refused login also wipes the stored one: "op1" is gone after the first bad name.
  for (const char* bad : {"1op", "", "-x"}) {
    EXPECT_FALSE(AssignLogin(bad)) << bad;
    EXPECT_STREQ(Node().login, "");
  }
  EXPECT_FALSE(AssignLogin(nullptr));
  std::string longLogin(100, 'L');
  EXPECT_TRUE(AssignLogin(longLogin.c_str()));
  EXPECT_EQ(std::strlen(Node().login), 31u);
}

TEST_F(AssignServerTest, HandlerMaskAndDoubling) {
  EXPECT_EQ(HandlerDisable(32), 0x0FFFFFFFu & ~32u);
  // Disabling 0 clears no bit, so the call just returns the current mask, still without 32.
  EXPECT_EQ(HandlerDisable(0), 0x0FFFFFFFu & ~32u);
  DoublingInit(-1, 5);
  EXPECT_EQ(Node().defaultDoubling, 1);
  OnceTimeDoubling(2, 0);
  EXPECT_EQ(Node().onceDoubling, 2);
}

}  // namespace
}  // namespace qv

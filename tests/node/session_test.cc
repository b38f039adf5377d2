// The session of a slot with a server, driven by explicit ticks in hosted
// mode against the fixture server on 127.0.0.1: login dialogue, the login
// rhythm, refusals, a silent server, a stop, and hostile datagrams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "message/control_message.h"
#include "node/node_lifecycle.h"
#include "node/node_state.h"
#include "node/sending.h"
#include "node/slot_session.h"
#include "platform/files.h"
#include "tests/node/fixture_server.h"
#include "tests/node/node_fixture.h"
#include "tests/support/temp_folder.h"
#include "transport/sockets.h"

namespace qv {
namespace {

using test::FixtureServer;

// One call of the node's handler, with its data copied into `text` so that tests can look at it
// after the call has returned.
struct Call {
  int server;
  int kind;
  std::string text;
};
// The handler is a plain function and gets no pointer to the fixture, so it reaches the running
// test's list through this one. It must be set whenever the node can call the handler.
std::vector<Call>* calls = nullptr;

// A message comes as a QVMsg and is copied by its length, so NUL bytes inside it are kept; for
// other kinds the data is read as a NUL-terminated string.
void Record(int server, int kind, void* data) {
  if (kind == QV_KIND_MESSAGE) {
    QVMsg* msg = static_cast<QVMsg*>(data);
    calls->push_back({server, kind, std::string(msg->data, msg->length)});
  } else {
    calls->push_back({server, kind, static_cast<const char*>(data)});
  }
}

// Time comes from the tests as an argument to the ticks, so the seconds they check do not depend
// on the machine's clock.
constexpr int64_t kStart = 1700000000;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NodeStateReset();
    // Set before any test calls StartNode, since the tests make the passes themselves through
    // NodeTickAt.
    SetHostedMode(true);
    calls = &calls_;
    ClientIdent(1);
    InitHandler(Record);
    ASSERT_TRUE(AssignLogin("op1"));
  }
  void TearDown() override {
    // The node is reset while `calls` still points at the list, so that a report made during the
    // reset has somewhere to go.
    NodeStateReset();
    calls = nullptr;
  }
  // A failed ASSERT leaves only this method, not the test that called it; the test goes on with
  // the failure recorded.
  void Assign(int n, FixtureServer& server) {
    ASSERT_TRUE(AssignServer(n, server.Address().c_str(), "pw"));
    ASSERT_TRUE(SwitchServer(n, 1));
  }
  // Node tick at `now`, then a few fixture/node passes in the same second so
  // that the dialogue of one second completes.
  void Second(int64_t now, std::vector<FixtureServer*> servers) {
    NodeTickAt(now);
    // Each round lets the servers answer what the node last sent and the node read those answers.
    // The node ticks seven times with the same `now`, which counts as one second: the 21-second
    // login rhythm checked below holds only because of that.
    for (int i = 0; i < 6; ++i) {
      for (FixtureServer* s : servers) s->Pass(now);
      NodeTickAt(now);
    }
  }
  // The matches are returned as copies in the order they were recorded, so a result stays usable
  // after calls_ is cleared.
  std::vector<Call> Kind(int kind) const {
    std::vector<Call> out;
    for (const Call& c : calls_)
      if (c.kind == kind) out.push_back(c);
    return out;
  }
  std::vector<Call> calls_;
};

TEST_F(SessionTest, LoginDialogueRunsInOrder) {
  FixtureServer server("op1", "pw", "srv1");
  server.others = "op2#AAA";
  Assign(1, server);
  StartNode();
  Second(kStart, {&server});
  ASSERT_TRUE(server.Admitted());
  EXPECT_EQ(server.loginChecksPassed, 1);
  EXPECT_TRUE(SlotConnected(SlotByNumber(1)));

  // The node's frames, in order: version, hostid (after name), attach.
  std::vector<std::string> net = server.Data("_Net");
  ASSERT_EQ(net.size(), 3u);
  EXPECT_EQ(net[0], std::string("version ") + kVersionText);
  EXPECT_EQ(net[1], "hostid 1");
  // The length 7 takes in the NUL after the six letters, which the node sends as part of the
  // command.
  EXPECT_EQ(net[2], std::string("attach", 7));
  // The source changes during the dialogue: the first frame goes out as "-", and the third already
  // bears the full name.
  EXPECT_EQ(server.frames[2].source, "op1!AQA");  // after "youre"
  EXPECT_EQ(server.frames[0].source, "-");

  ASSERT_EQ(Kind(3).size(), 1u);
  EXPECT_EQ(Kind(3)[0].text, "srv1 -1  1A2 ctl rw");
  EXPECT_EQ(Kind(3)[0].server, 1);
  ASSERT_EQ(Kind(8).size(), 1u);
  // The node's own name is reported along with the others on the server, and it comes first.
  EXPECT_EQ(Kind(8)[0].text, "op1!AQA op2#AAA");
  EXPECT_STREQ(Node().nodeName, "op1!AQA");
  EXPECT_STREQ(SlotByNumber(1)->serverName, "srv1");
  EXPECT_EQ(SlotByNumber(1)->loginTime, kStart);

  // Messages both ways.
  server.Message("op2#AAA", "ctl", "to you");
  // The message travels during these passes; the handler has seen it by the time they end.
  Second(kStart + 1, {&server});
  ASSERT_EQ(Kind(5).size(), 1u);
  EXPECT_EQ(Kind(5)[0].text, "to you");
  {
    // SendMsg is called with the node's lock held, and the braces give it back before the ticks
    // that follow.
    NodeLockGuard locked;
    EXPECT_TRUE(SendMsg("op2", "ctl", nullptr, "back", 4));
  }
  Second(kStart + 2, {&server});
  ASSERT_EQ(server.Data("ctl").size(), 1u);
  EXPECT_EQ(server.Data("ctl")[0], "back");
  EXPECT_EQ(server.frames.back().destination, "op2");
  // Slot 1 has the lowest bit of the mask, and no other slot is connected.
  EXPECT_EQ(Node().connectedMask.load(), 1u);
}

TEST_F(SessionTest, UnansweredLoginsRepeatEveryTwentyOneSeconds) {
  FixtureServer server("op1", "pw", "srv1");
  server.admit = false;
  Assign(1, server);
  StartNode();
  // The 51 seconds hold the attempts at 0, 21 and 42; the next would come at 63.
  for (int64_t t = kStart; t <= kStart + 50; ++t) Second(t, {&server});
  EXPECT_EQ(server.loginChecksPassed, 3);
  EXPECT_EQ(server.loginTimes,
            (std::vector<int64_t>{kStart, kStart + 21, kStart + 42}));
}

TEST_F(SessionTest, WrongPasswordFailsTheServersCheck) {
  // The server expects "other" while Assign gives the node "pw". One login datagram with no check
  // passed shows that the login arrived and was turned down, not lost.
  FixtureServer server("op1", "other", "srv1");
  Assign(1, server);
  StartNode();
  Second(kStart, {&server});
  EXPECT_EQ(server.loginDatagrams, 1);
  EXPECT_EQ(server.loginChecksPassed, 0);
  EXPECT_FALSE(SlotConnected(SlotByNumber(1)));
}

TEST_F(SessionTest, DropNoticeReachesTheHandlerAndRestartsTheWait) {
  FixtureServer server("op1", "pw", "srv1");
  // Without an admission the slot stays in its login wait, which is where a drop notice is taken.
  server.admit = false;
  Assign(1, server);
  StartNode();
  Second(kStart, {&server});
  ASSERT_EQ(server.loginDatagrams, 1);

  uint8_t notice[200];
  int n = BuildDropNotice(notice, sizeof notice, "srvA",
                          "Wrong password: op1 on: 127.0.0.1");
  ASSERT_GT(n, 0);
  server.SendToNode(notice, n);
  Second(kStart + 5, {&server});
  ASSERT_EQ(Kind(4).size(), 1u);
  // The handler's text is the slot number, a blank and the notice's own text from "drop" on.
  EXPECT_EQ(Kind(4)[0].text, "1 drop srvA Wrong password: op1 on: 127.0.0.1");
  EXPECT_STREQ(SlotByNumber(1)->serverName, "srvA");
  // Read on the first tick of second +5, which counts: the next attempt
  // follows 20 seconds later.
  for (int64_t t = kStart + 6; t <= kStart + 26; ++t) Second(t, {&server});
  EXPECT_EQ(server.loginTimes, (std::vector<int64_t>{kStart, kStart + 25}));

  // Without a handler the notice still restarts the wait, but the server's
  // name stays as it was.
  InitHandler(nullptr);
  n = BuildDropNotice(notice, sizeof notice, "srvC", "IP denied: op1");
  server.SendToNode(notice, n);
  // A value other than 0 is put in so that the 0 below can come only from the notice.
  SlotByNumber(1)->retryCounter = 9;
  // The loop above ended in this same second, so the tick adds nothing to the counter itself.
  NodeTickAt(kStart + 26);
  EXPECT_EQ(SlotByNumber(1)->retryCounter, 0);
  EXPECT_STREQ(SlotByNumber(1)->serverName, "srvA");
}

TEST_F(SessionTest, LongDropNoticeReachesTheHandlerWhole) {
  // Past its first 80 bytes a notice's text travels as it stands; the
  // handler gets all of it, not only the complemented part.
  FixtureServer server("op1", "pw", "srv1");
  server.admit = false;
  Assign(1, server);
  StartNode();
  Second(kStart, {&server});
  const std::string serverName(31, 'S');
  // With "drop ", the 31-character name and a blank, these 60 characters make a text of 97, so 17
  // of them lie past the first 80.
  const std::string reason =
      "Already connected: " + std::string(27, 'l') + " on: 127.0.0.1";
  uint8_t notice[300];
  int n = BuildDropNotice(notice, sizeof notice, serverName.c_str(),
                          reason.c_str());
  ASSERT_GT(n, 4 + 80 + 20);
  server.SendToNode(notice, n);
  Second(kStart + 1, {&server});
  ASSERT_EQ(Kind(4).size(), 1u);
  EXPECT_EQ(Kind(4)[0].text, "1 drop " + serverName + " " + reason);
  EXPECT_EQ(SlotByNumber(1)->serverName, serverName);
}

TEST_F(SessionTest, ShortAndFalseNoticesAreReadWithinTheirBytes) {
  FixtureServer server("op1", "pw", "srv1");
  server.admit = false;
  Assign(1, server);
  StartNode();
  Second(kStart, {&server});

  // The cases differ in one point each: a blank after "drop" makes a notice, another letter or
  // nothing there does not, and the last one is below the smallest size.
  struct Case {
    std::string text;
    bool pad;  // to the 12 bytes below which datagrams are ignored
    bool taken;
  } cases[] = {
      {"drop srvB short", true, true},  // 19 bytes: no NUL, far below 84
      {"dropXsrvB nothing", true, false},
      {"drop", true, false},
      {"drop x", false, false},  // 10 bytes: too short to look at
  };
  for (const Case& c : cases) {
    calls_.clear();
    // Four zero bytes come before the text, so "drop srvB short" with its 15 characters makes 19
    // bytes.
    std::vector<uint8_t> datagram(4 + c.text.size(), 0);
    std::memcpy(&datagram[4], c.text.data(), c.text.size());
    // A notice's text travels complemented. The 0xFF bytes added below are complemented NULs, so
    // padding brings "drop" from 8 to 12 bytes without giving it the blank it lacks.
    ComplementBytes(&datagram[4], c.text.size());
    while (c.pad && datagram.size() < 12) datagram.push_back(0xFF);
    // All the ticks of this test fall in one second, so the counter stays at 7 unless a notice
    // sets it to 0.
    SlotByNumber(1)->retryCounter = 7;
    server.SendToNode(datagram.data(), static_cast<int>(datagram.size()));
    NodeTickAt(kStart);
    NodeTickAt(kStart);
    if (c.taken) {
      ASSERT_EQ(Kind(4).size(), 1u) << c.text;
      EXPECT_EQ(Kind(4)[0].text, "1 " + c.text);
      EXPECT_EQ(SlotByNumber(1)->retryCounter, 0);
    } else {
      EXPECT_TRUE(Kind(4).empty()) << c.text;
      EXPECT_EQ(SlotByNumber(1)->retryCounter, 7) << c.text;
    }
  }
}

TEST_F(SessionTest, SilentServerEndsTheSessionAndTheNodeLogsInAgain) {
  FixtureServer one("op1", "pw", "srv1");
  FixtureServer two("op1", "pw", "srv2");
  // b is listed by both servers, so losing server 1 takes away a alone; op1!AQA also remains
  // through server 2.
  one.others = "a#AAA b#AAA";
  two.others = "b#AAA";
  Assign(1, one);
  Assign(2, two);
  StartNode();
  Second(kStart, {&one, &two});
  ASSERT_TRUE(one.Admitted());
  ASSERT_TRUE(two.Admitted());
  calls_.clear();

  test::TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  std::string logFile = folder / "node_log";
  Logger logger(4, logFile.c_str(), 100000);
  // The logger is a local object, so it is taken out again with nullptr before the test ends.
  SetProcessLogger(&logger);

  one.silent = true;
  // `t` outlives the loop: it ends at the second after the one that closed the session, and the
  // new login is tried there. The bound of 40 seconds keeps a session that never closes from
  // looping forever.
  int64_t t = kStart + 1;
  for (; t < kStart + 40 && SlotConnected(SlotByNumber(1)); ++t)
    Second(t, {&one, &two});
  ASSERT_FALSE(SlotConnected(SlotByNumber(1)));
  EXPECT_TRUE(SlotConnected(SlotByNumber(2)));
  // Kind 9 for the names only server 1 listed, then kind 2.
  std::vector<Call> gone = Kind(9);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].text, "a#AAA");
  ASSERT_EQ(Kind(2).size(), 1u);
  EXPECT_EQ(Kind(2)[0].text, "srv1 Timeout");
  EXPECT_EQ(Kind(2)[0].server, 1);
  // The names that went are reported before the end of the session, so a handler has the changes
  // to the list first.
  EXPECT_EQ(calls_.back().kind, 2);
  SetProcessLogger(nullptr);
  std::ifstream in(logFile);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[error]: op1: Timeout expired 127.0.0.1\n"),
            std::string::npos)
      << text.str();
  folder.Remove();

  // Within a second the slot tries again.
  one.silent = false;
  int before = one.loginDatagrams;
  Second(t, {&one, &two});
  EXPECT_EQ(one.loginDatagrams, before + 1);
  EXPECT_TRUE(SlotConnected(SlotByNumber(1)));
}

TEST_F(SessionTest, StopClosesEverySessionAndStartLogsInAgain) {
  FixtureServer one("op1", "pw", "srv1");
  FixtureServer two("op1", "pw", "srv2");
  Assign(1, one);
  Assign(2, two);
  StartNode();
  Second(kStart, {&one, &two});
  ASSERT_TRUE(SlotConnected(SlotByNumber(1)));
  ASSERT_TRUE(SlotConnected(SlotByNumber(2)));
  calls_.clear();
  // StopSleepMs is global, so it goes back to 500 right after the stop; later tests in the same
  // process would otherwise run with 0.
  StopSleepMs = 0;
  StopNode();
  NodeTickAt(kStart + 1);  // the host's next tick carries the stop out
  StopSleepMs = 500;
  EXPECT_FALSE(SlotConnected(SlotByNumber(1)));
  EXPECT_FALSE(SlotConnected(SlotByNumber(2)));
  // One report for each of the two sessions.
  ASSERT_EQ(Kind(2).size(), 2u);
  EXPECT_EQ(Node().nodeRights, 0);
  // The servers saw the finish.
  one.Pass(kStart + 1);
  two.Pass(kStart + 1);
  EXPECT_EQ(one.lastFailure, "Closed by remote");
  EXPECT_EQ(two.lastFailure, "Closed by remote");
  // While stopped nothing is serviced.
  Second(kStart + 2, {&one, &two});
  // The fixture would have answered a login during these passes, so this also shows that a stopped
  // node sends none.
  EXPECT_FALSE(one.Admitted());

  StartNode();
  Second(kStart + 3, {&one, &two});
  EXPECT_TRUE(SlotConnected(SlotByNumber(1)));
  EXPECT_TRUE(SlotConnected(SlotByNumber(2)));
}

TEST_F(SessionTest, SwitchingOffClosesWithoutReport) {
  FixtureServer server("op1", "pw", "srv1");
  server.others = "a#AAA";
  Assign(1, server);
  StartNode();
  Second(kStart, {&server});
  ASSERT_TRUE(SlotConnected(SlotByNumber(1)));
  calls_.clear();
  // The session closes inside this call, with no tick needed. No kind 2 is reported, but the names
  // are still reported as gone, both of them, because no other server lists them.
  EXPECT_TRUE(SwitchServer(1, 0));
  EXPECT_FALSE(SlotConnected(SlotByNumber(1)));
  EXPECT_TRUE(Kind(2).empty());
  ASSERT_EQ(Kind(9).size(), 2u);  // op1!AQA and a#AAA
}

TEST_F(SessionTest, HostileDatagramsNeverCrashTheNode) {
  FixtureServer server("op1", "pw", "srv1");
  Assign(1, server);
  StartNode();
  Second(kStart, {&server});
  ASSERT_TRUE(SlotConnected(SlotByNumber(1)));
  // A fixed seed gives the same datagrams on each run with the same C library, so a failure can be
  // repeated.
  std::srand(4242);
  std::vector<uint8_t> bytes(3000);
  // Read once, while the session is open. The low five bits of the word vary with the round, so
  // the datagrams do not all look alike to the link.
  uint32_t session = SlotByNumber(1)->link.SessionWord();
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 199, which takes in the empty datagram and those too short to hold the
    // session word.
    int length = std::rand() % 200;
    for (int i = 0; i < length; ++i) bytes[i] = std::rand() & 0xFF;
    // Half of them carry the session word, so the link takes them in.
    if (length >= 4 && round % 2 == 0)
      WriteLe32(&bytes[0], session | (round & 0x1F));
    server.SendToNode(bytes.data(), length);
    // The clock moves on one second per 50 datagrams, from +1 to +6. Whether the session survives
    // is not checked, only that the node's name still ends within its field.
    NodeTickAt(kStart + 1 + round / 50);
  }
  // Whatever the link made of it, the node is still a node.
  EXPECT_LT(std::strlen(Node().nodeName), sizeof Node().nodeName);
}

}  // namespace
}  // namespace qv

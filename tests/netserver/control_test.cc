// Frames for the server itself: the control vocabulary, the admin check,
// the server's own commands, answers in pieces and the registry reload.
#include <gtest/gtest.h>

#include "foundation/text.h"
#include "message/control_message.h"
#include "message/frame.h"
#include "tests/netserver/server_fixture.h"

namespace qv {
namespace {

using ControlTest = ServerFixture;

// Keeps the "synfo" and "dir" frames in order of arrival. The result covers all the node has
// received so far, not just what came since the last call, so a test that asks twice finds the old
// answers at the front.
std::vector<testing_node::Received> Answers(const TestNode& n) {
  std::vector<testing_node::Received> out;
  for (const auto& m : n.Messages())
    if (m.type == "synfo" || m.type == "dir") out.push_back(m);
  return out;
}

TEST_F(ControlTest, HostidSetsTheFullNameAndIgnoresAnEmptyArgument) {
  TestNode& n = Node("op1", "o1");
  // With the node's own dialogue off, the test sends each "hostid" and "attach" itself and can
  // look at the record between them.
  n.SetAutoDialogue(false);
  n.Login();
  Pump();
  n.Control("hostid");
  Pump();
  EXPECT_TRUE(Record("op1")->fullName.empty());
  n.Control("hostid abc");
  Pump();
  // An argument that is no number counts as 0 and still gives a full name, unlike the empty one
  // above, which leaves the name unset.
  EXPECT_EQ(Record("op1")->hostId, 0u);
  EXPECT_TRUE(n.HasControl("youre op1!AAA"));
  n.Control("hostid 1");
  Pump();
  EXPECT_TRUE(n.HasControl("youre op1!AQA"));
  // The first to attach hears only its own name.
  n.Send(kNetName, kNetName, std::string("attach", 7));
  Pump();
  EXPECT_TRUE(n.HasControl("attached op1!AQA"));
  EXPECT_EQ(Record("op1")->attached, 1u);
}

TEST_F(ControlTest, EchoVersionInfoAndUnknownWords) {
  TestNode& n = Connect("pump3", "p3");
  n.Control("echo   hello there");
  n.Control("echo");
  n.Control("version 2.5 test");
  n.Control("version");
  // The percent signs must reach the log unchanged. Used as a format, this text would make %s and
  // %n look for arguments that don't exist.
  n.Control("info 100% done %s %n");
  n.Control("bogus word");
  Pump();
  auto a = Answers(n);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].data, "hello there");
  EXPECT_EQ(a[0].source, "srv1:");
  EXPECT_EQ(a[0].destination, "pump3");
  EXPECT_EQ(n.refused, 1);  // the empty echo: a frame with no data
  EXPECT_EQ(Record("pump3")->version, "2.5 test");
  EXPECT_TRUE(log_.Contains(" [info]: 100% done %s %n\n"));
}

TEST_F(ControlTest, NonAdminSysIsRefused) {
  TestNode& n = Connect("op2", "o2");
  n.Send(kNetName, "sys", "astat");
  n.Send(kNetName, "sys", "readconf");
  Pump();
  auto a = Answers(n);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].data, "?astat: access_dinied");
  EXPECT_EQ(a[1].data, "?readconf: access_dinied");
  EXPECT_FALSE(NetServer().reloadPending);
}

TEST_F(ControlTest, AstatListsOpenLinks) {
  TestNode& op = Connect("op1", "o1");
  Connect("pump3", "p3");
  op.Send(kNetName, "sys", "astat");
  Pump();
  auto a = Answers(op);
  ASSERT_EQ(a.size(), 1u);
  const std::string& t = a[0].data;
  // rfind with position 0 can match at the start only, which makes it a prefix test.
  EXPECT_EQ(t.rfind("Ok astat :\n: op1 ", 0), 0u) << t;
  EXPECT_NE(t.find("\n: pump3 0 s: all="), std::string::npos) << t;
  EXPECT_NE(t.find(" ,r: all="), std::string::npos);
  EXPECT_EQ(t.substr(t.size() - 3), ":.\n");
}

TEST_F(ControlTest, AbonsListsSessionsAndAllListsEveryRecord) {
  TestNode& op = Connect("op1", "o1");
  TestNode& pump = Connect("pump3", "p3");
  // Ends the session from the node's side; the Pump after it lets the server learn of it and mark
  // the record CLOSED.
  pump.Owner().link.Finish();
  Pump();
  // One time serves both rows below, op1's connect and pump3's close, so the test relies on the
  // server's clock showing the same second for both.
  const int64_t closed = NetServer().now;
  op.Send(kNetName, "sys", "abons");
  op.Send(kNetName, "sys", "abons all");
  Pump();
  auto a = Answers(op);
  ASSERT_EQ(a.size(), 2u);
  char when[kTimeTextSize];
  FormatTime(when, closed);
  char line[128];
  // The last column is hexadecimal: op1's 71 here is the 113 of its "masks" control in the
  // readconf test, and op2's 10 below is 16 there.
  std::snprintf(line, sizeof line,
                ":      op1 CONNECT       127.0.0.1:%u %s 71\n", op.LocalPort(),
                when);
  EXPECT_NE(a[0].data.find(line), std::string::npos) << a[0].data;
  std::snprintf(line, sizeof line,
                ":    pump3 CLOSED        127.0.0.1:%u %s 0\n",
                pump.LocalPort(), when);
  EXPECT_NE(a[0].data.find(line), std::string::npos) << a[0].data;
  EXPECT_EQ(a[0].data.find("op2"), std::string::npos);
  EXPECT_NE(
      a[1].data.find(
          ":      op2 CLOSED          0.0.0.0:0 01.01.1970 00:00:00 10\n"),
      std::string::npos)
      << a[1].data;
  EXPECT_NE(a[1].data.find(
                ":    pump4 CLOSED          0.0.0.0:0 01.01.1970 00:00:00 0\n"),
            std::string::npos);
  EXPECT_EQ(a[1].data.rfind("Ok abons :\n", 0), 0u);
}

TEST_F(ControlTest, LongAnswerGoesAsPiecesLastFirst) {
  TestNode& n = Connect("pump3", "p3");
  std::string text(3000, 'a');
  // The alphabet doesn't divide the piece size, so the pieces start on different letters: offset 0
  // on a, 1280 on g (1280 % 26 = 6), 2560 on m. Swapped pieces would fail the comparisons.
  for (int i = 0; i < 3000; ++i) text[i] = static_cast<char>('a' + i % 26);
  SendAnswer(*Record("pump3"), "synfo", text.data(), 3000);
  Pump();
  auto a = Answers(n);
  ASSERT_EQ(a.size(), 3u);
  // 3000 bytes make two full pieces of 1280 and a rest of 440 from offset 2560. The rest goes
  // first, with its number 3 telling the receiver the total; sequence numbers follow the order of
  // sending, not the piece numbers.
  EXPECT_EQ(a[0].piece, 3u | kLastPieceFlag);
  EXPECT_EQ(a[0].data, text.substr(2560));
  EXPECT_EQ(a[0].length, 440);
  EXPECT_EQ(a[1].piece, 2u);
  EXPECT_EQ(a[1].data, text.substr(1280, 1280));
  EXPECT_EQ(a[2].piece, 1u);
  EXPECT_EQ(a[2].data, text.substr(0, 1280));
  EXPECT_EQ(a[1].seq, a[0].seq + 1);
  EXPECT_EQ(a[2].seq, a[0].seq + 2);
}

TEST_F(ControlTest, ReadconfAnswersInTheSamePassAndRenamesWorkstations) {
  TestNode& op1 = Connect("op1", "o1");
  TestNode& op2 = Connect("op2", "o2");
  TestNode& pump = Connect("pump3", "p3");
  WriteRegistry(std::string(DefaultRegistry()) +
                "<Arm login=\"op9\" pass=\"o9\"/>\n");
  op1.Send(kNetName, "sys", "readconf");
  // Take the datagram and carry out the reload in one server pass.
  ServerPass();
  EXPECT_FALSE(NetServer().reloadPending);
  EXPECT_TRUE(log_.Contains(" [info]: readconf"));
  EXPECT_NE(Record("op9"), nullptr);
  Pump();
  auto a = Answers(op1);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].data, "Ok readconf");
  char name[64], masks[64];
  // The checksum is read after the reload, so it is the new file's. %4X pads with spaces, not
  // zeros: 0xAB would print as two spaces and AB.
  std::snprintf(name, sizeof name, "name srv1 16 %4X ",
                NetServer().registryChecksum);
  std::snprintf(masks, sizeof masks, "masks 16 %4X ",
                NetServer().registryChecksum);
  auto c = op2.Controls();
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c[c.size() - 2], name);
  EXPECT_EQ(c[c.size() - 1], masks);
  EXPECT_EQ(op1.Controls().back().rfind("masks 113 ", 0), 0u);
  // pump3 is no workstation: its last control is still the "attached" list, with no name or masks
  // after it.
  EXPECT_EQ(pump.Controls().back().rfind("attached", 0), 0u);
}

TEST_F(ControlTest, ReloadThatRetiresTheAskerAnswersNobody) {
  TestNode& op1 = Connect("op1", "o1");
  TestNode& op2 = Connect("op2", "o2");
  // The file no longer lists op1, the workstation that asks.
  WriteRegistry("<Arm login=\"op2\" pass=\"o2\" ctl=\"r\"/>\n");
  op1.Send(kNetName, "sys", "readconf");
  ServerPass();
  // The retired record stays in the list with its login replaced, so it is reached through the
  // head and not by the name op1.
  Abonent* r = NetServer().registry.head;  // op1's record, now retired
  ASSERT_EQ(r->login, kDeletedLogin);
  EXPECT_FALSE(NetServer().connected.Contains(r));
  // Nothing waits for a session that has ended.
  EXPECT_EQ(r->outQueue.count, 0);
  // The reference op1 dangles from here on. op2 stays valid, since nodes_ holds pointers and
  // erasing one doesn't move the nodes themselves.
  nodes_.erase(nodes_.begin());  // op1 would only hear the link's end
  Pump();
  EXPECT_TRUE(op2.HasControl("detach op1!AQA"));
  char masks[64];
  std::snprintf(masks, sizeof masks, "masks 16 %4X ",
                NetServer().registryChecksum);
  EXPECT_EQ(op2.Controls().back(), masks);
}

TEST_F(ControlTest, FailedReloadIsNotAnsweredOk) {
  TestNode& op1 = Connect("op1", "o1");
  // The temporary stream closes at the end of this statement, so the broken text is on disk before
  // the server reads it. The checks below show that the old registry stays in force.
  std::ofstream(NetServer().registryFile) << "<NodeConfig><Arm login=";
  op1.Send(kNetName, "sys", "readconf");
  Pump();
  auto a = Answers(op1);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].data, "?readconf can't_read " + NetServer().registryFile);
  EXPECT_TRUE(op1.Connected());
  EXPECT_NE(Record("op2"), nullptr);
}

TEST_F(ControlTest, OtherCommandsGoToTheInterpreters) {
  TestNode& op4 = Connect("op4", "o4");  // no rights at all
  TestNode& op1 = Connect("op1", "o1");
  TestNode& pump = Connect("pump3", "p3");
  op1.Send(kNetName, "dir", "Existdir " + dir_ + "/none");
  pump.Send(kNetName, "dir", "Existdir " + dir_);
  // A type the server doesn't know gets no reply: op4's one answer below is the refusal of
  // "boottime".
  op4.Send(kNetName, "Other", "ignored");
  op1.Send(kNetName, "sys", "boottime");
  op4.Send(kNetName, "sys", "boottime");
  Pump();
  auto a = Answers(op1);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].type, "dir");
  EXPECT_EQ(a[0].data, "?Existdir doesn't_exist " + dir_ + "/none");
  char when[kTimeTextSize];
  FormatTime(when, NetServer().startTime);
  EXPECT_EQ(a[1].type, "synfo");
  EXPECT_EQ(a[1].data, std::string("Ok boottime: ") + when);
  a = Answers(pump);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].data, "Ok Existdir " + dir_);
  a = Answers(op4);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].data, "?boottime: access_dinied");
}

TEST_F(ControlTest, DirToTheServerNeedsAdminFromAWorkstation) {
  TestNode& op4 = Connect("op4", "o4");  // no rights at all
  op4.Send(kNetName, "dir", "Ls /etc");
  op4.Send(kNetName, "dir", "Mkdir " + dir_ + "/made");
  Pump();
  auto a = Answers(op4);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].type, "dir");  // a reply, never taken for a command
  EXPECT_EQ(a[0].data, "?Ls: access_dinied");
  EXPECT_EQ(a[1].data, "?Mkdir: access_dinied");
  // The refusal must also keep the command from running, which the reply alone wouldn't show.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/made"));
  // The rule by type alone answers everyone.
  NetServer().rightsByContent = false;
  op4.Send(kNetName, "dir", "Existdir " + dir_ + "/none");
  Pump();
  a = Answers(op4);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[2].data, "?Existdir doesn't_exist " + dir_ + "/none");
}

TEST_F(ControlTest, HugeRegistryGivesACutAnswer) {
  std::string body = DefaultRegistry();
  // The added logins alone, 27 to 30 characters each, come to about 58,900 bytes, well above the
  // 30 * 1280 = 38,400 that an answer may hold.
  for (int i = 0; i < 2000; ++i)
    body += "<Arm login=\"station_with_a_long_login_" + std::to_string(i) +
            "\" pass=\"x\"/>\n";
  WriteRegistry(body);
  LoadRegistry();
  ASSERT_TRUE(NetServer().registryLoaded);
  TestNode& op = Connect("op1", "o1");
  for (int i = 0; i < 3; ++i) {
    // Without this, Answers would return the earlier rounds' pieces too and they would be joined
    // into this answer.
    op.frames.clear();
    op.Send(kNetName, "sys", i == 0 ? "abons all" : i == 1 ? "astat" : "abons");
    for (int k = 0; k < 20; ++k) NextSecond();
    std::string whole;
    // Pieces come last first; put them back in order.
    auto a = Answers(op);
    ASSERT_FALSE(a.empty());
    for (auto it = a.rbegin(); it != a.rend(); ++it) whole += it->data;
    EXPECT_LE(whole.size(), static_cast<std::size_t>(30 * 1280));
    // Even a cut answer ends with the closing mark, so the room for it has to be kept free when
    // records are dropped.
    EXPECT_EQ(whole.substr(whole.size() - 3), ":.\n");
    // Only "abons all" lists records without a session. The other two commands have op1 alone to
    // show, so their answers stay short.
    if (i == 0) {
      EXPECT_GT(a.size(), 20u);
      EXPECT_EQ(whole.find("station_with_a_long_login_1999"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace qv

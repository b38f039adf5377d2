// The real server program and real node programs: netsrv started from a
// temporary run folder (a link to it beside netsrv.ini and netsrv.xml), and
// small C programs that link the library through its header.  Every process
// is bounded: the nodes stop after the seconds they are given, the server
// is ended by its id at the end of each test and by an alarm otherwise.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/node_output.h"
#include "tests/support/run_folder.h"

namespace {

using qv::test::Count;
using qv::test::kWaitMs;
using qv::test::NodeOutput;

// Longest life of a server started here, should a test fail to end it.
constexpr unsigned kServerAlarmSeconds = 120;

const char kRegistry[] =
    "<NodeConfig>\n"
    "  <Arm login=\"op1\" pass=\"o1\" admin=\"true\" ctl=\"rw\" mask=\"m1\"/>\n"
    "  <Arm login=\"op2\" pass=\"o2\" ctl=\"r\"/>\n"
    "  <Abonent login=\"pump3\" pass=\"p3\"/>\n"
    "  <Abonent login=\"pump4\" pass=\"p4\"/>\n"
    "  <Cfg login=\"cfgX\" pass=\"cx\"/>\n"
    "  <Arm login=\"ipd\" pass=\"ip\" IP=\"10.0.0.1\"/>\n"
    "</NodeConfig>\n";

class NetsrvE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_.Create());
    run_.Write("netsrv.xml", kRegistry);
  }

  void StartServer() {
    ASSERT_TRUE(run_.StartServer("srv1", kServerAlarmSeconds))
        << run_.failure();
  }
  void StopServer() { run_.StopServer(); }

  // Starts a node program; its output goes to <name>.out.
  void StartNode(const std::string& name, const std::string& login,
                 const std::string& password, int seconds,
                 const std::vector<std::string>& actions = {},
                 const std::string& hostId = "1") {
    run_.StartNode(name, {login, password, std::to_string(run_.port()), hostId,
                          seconds, actions});
  }
  // Waits (bounded) for a node to end by itself.
  void WaitNode(const std::string& name, int ms = kWaitMs) {
    run_.Process(name).EndWithin(ms);
  }
  void KillNode(const std::string& name) {
    run_.Process(name).Signal(SIGKILL);
    run_.Process(name).EndWithin(kWaitMs);
  }

  std::string Read(const std::string& name) const { return run_.Read(name); }
  bool WaitFor(const std::string& name, const std::string& text,
               int ms = kWaitMs) const {
    return run_.WaitFor(name, text, ms);
  }

  qv::test::RunFolder run_;
};

TEST_F(NetsrvE2ETest, RealNodesLogInAndAreRoutedByNamePrefixAndBroadcast) {
  StartServer();
  StartNode("op1", "op1", "o1", 4);
  StartNode("cfgX", "cfgX", "cx", 4);
  StartNode("pump4", "pump4", "p4", 4);
  ASSERT_TRUE(WaitFor("op1.out", "K3 srv1 "));
  ASSERT_TRUE(WaitFor("cfgX.out", "K3 srv1 "));
  ASSERT_TRUE(WaitFor("pump4.out", "K3 srv1 "));
  StartNode("pump3", "pump3", "p3", 2,
            {"w|op1!AQA", "w|cfgX#AQA", "w|pump4#AQA", "s|op1|note|byname",
             "s|pump*|note|prefix", "s|*|note|bcast", "s|1abc|note|digit",
             "s|op2|note|absent"});
  WaitNode("pump3");
  for (const char* n : {"op1", "cfgX", "pump4"}) WaitNode(n);

  const std::string op1 = Read("op1.out"), cfg = Read("cfgX.out"),
                    pump4 = Read("pump4.out"), pump3 = Read("pump3.out");
  // The dialogue: admitted with the server's name, rights, checksum, mask.
  EXPECT_EQ(op1.rfind("K3 srv1 49 ", 0), 0u) << op1;
  EXPECT_NE(op1.find(" m1\n"), std::string::npos);
  EXPECT_EQ(pump3.rfind("K3 srv1 -1 ", 0), 0u) << pump3;
  // Full names with '!' for workstations, '#' for the others.
  EXPECT_NE(pump3.find("op1!AQA"), std::string::npos);
  EXPECT_NE(op1.find("K8 "), std::string::npos);
  EXPECT_NE(op1.find("pump3#AQA"), std::string::npos);

  EXPECT_EQ(Count(op1, "M note|pump3#AQA|op1||6|byname"), 1) << op1;
  EXPECT_EQ(Count(op1, "|bcast"), 1);
  EXPECT_EQ(Count(op1, "|prefix"), 0);
  EXPECT_EQ(Count(cfg, "M note|pump3#AQA|*||5|bcast"), 1) << cfg;
  EXPECT_EQ(Count(pump4, "M note|pump3#AQA|pump*||6|prefix"), 1) << pump4;
  EXPECT_EQ(Count(pump4, "|bcast"), 0);
  EXPECT_EQ(Count(pump3, "|prefix"), 1) << pump3;  // the sender matches
  EXPECT_EQ(Count(pump3, "|bcast"), 0);
  for (const std::string* out : {&op1, &cfg, &pump4, &pump3}) {
    EXPECT_EQ(Count(*out, "|digit"), 0);
    EXPECT_EQ(Count(*out, "|absent"), 0);
  }
  // When pump3 left, the others were told.
  EXPECT_NE(op1.find("K9 pump3#AQA"), std::string::npos) << op1;
  const std::string log = Read("srv.log");
  EXPECT_NE(log.find("Registered: pump3 from 127.0.0.1"), std::string::npos);
  EXPECT_NE(log.find("Closing: pump3"), std::string::npos);
}

TEST_F(NetsrvE2ETest, RefusalsAreTold) {
  struct Case {
    const char* login;
    const char* password;
    const char* notice;  // the text handed to the node, kind 4
  } cases[] = {
      {"op2", "bad", "K4 1 drop srv1 Wrong password: op2 on: 127.0.0.1"},
      {"nobody", "x", "K4 1 drop srv1 Unknown host: nobody on: 127.0.0.1"},
      {"ipd", "ip", "K4 1 drop srv1 IP denied: ipd on: 127.0.0.1"},
  };
  for (const Case& c : cases) {
    StartServer();
    StartNode(c.login, c.login, c.password, 2);
    EXPECT_TRUE(WaitFor(std::string(c.login) + ".out", c.notice))
        << Read(std::string(c.login) + ".out");
    WaitNode(c.login);
    // The server logs it at " [error]".
    EXPECT_NE(Read("srv.log").find(std::string(c.notice).substr(15)),
              std::string::npos);
    StopServer();
  }
}

TEST_F(NetsrvE2ETest, SecondRefusalWithin25SecondsIsSilent) {
  StartServer();
  StartNode("first", "nobody", "x", 1);
  ASSERT_TRUE(WaitFor("first.out", "Unknown host: nobody"));
  WaitNode("first");
  StartNode("second", "op2", "bad", 2);
  WaitNode("second");
  EXPECT_EQ(Read("second.out").find("K4"), std::string::npos);
  EXPECT_EQ(Read("srv.log").find("Wrong password"), std::string::npos);
}

TEST_F(NetsrvE2ETest, SecondSessionOfALoginIsRefused) {
  StartServer();
  StartNode("op1", "op1", "o1", 4);
  ASSERT_TRUE(WaitFor("op1.out", "K3 srv1 "));
  StartNode("again", "op1", "o1", 2);
  EXPECT_TRUE(WaitFor("again.out",
                      "K4 1 drop srv1 Already connected: op1 on: 127.0.0.1,"
                      "new on 127.0.0.1"))
      << Read("again.out");
  WaitNode("again");
  EXPECT_EQ(Read("again.out").find("K3"), std::string::npos);
}

TEST_F(NetsrvE2ETest, ServerCommandsAndAnswers) {
  // Enough records for an "abons all" answer of three pieces.
  std::string registry = kRegistry;
  std::string more;
  for (int i = 0; i < 40; ++i)
    more += "<Abonent login=\"station" + std::to_string(100 + i) +
            "\" pass=\"s\"/>\n";
  registry.insert(registry.find("</NodeConfig>"), more);
  run_.Write("netsrv.xml", registry);
  StartServer();
  StartNode("op2", "op2", "o2", 3, {"s|srv1:|sys|astat"});
  StartNode("op1", "op1", "o1", 3,
            {"s|srv1:|sys|astat", "s|srv1:|sys|abons all",
             "s|srv1:|_Net|info 50% of %s done", "s|srv1:|_Net|echo ping",
             "w|op2!AQA", "s|srv1:|sys|readconf"});
  WaitNode("op1");
  WaitNode("op2");
  const std::string op1 = Read("op1.out"), op2 = Read("op2.out");
  EXPECT_NE(op2.find("M synfo|srv1:|op2||21|?astat: access_dinied"),
            std::string::npos)
      << op2;
  EXPECT_NE(op1.find("|Ok astat :\n: op1 "), std::string::npos) << op1;
  // "abons all" came in pieces and was put together by the node.
  const qv::test::NodeMessage* abons = nullptr;
  const NodeOutput op1Output(op1);
  for (const qv::test::NodeMessage& m : op1Output.messages())
    if (m.data.rfind("Ok abons :\n", 0) == 0) abons = &m;
  ASSERT_NE(abons, nullptr) << op1;
  EXPECT_EQ(abons->type + "|" + abons->source + "|" + abons->destination,
            "synfo|srv1:|op1");
  EXPECT_GT(abons->data.size(), 2u * 1280);
  EXPECT_LE(abons->data.size(), 3u * 1280);
  EXPECT_EQ(abons->data.substr(abons->data.size() - 3), ":.\n");
  EXPECT_NE(op1.find(": station139 CLOSED "), std::string::npos);
  EXPECT_NE(op1.find(":      ipd CLOSED          0.0.0.0:0 01.01.1970 00:00:00 "
                     "0\n"),
            std::string::npos)
      << op1;
  EXPECT_NE(op1.find("M synfo|srv1:|op1||4|ping\n"), std::string::npos);
  EXPECT_NE(op1.find("M synfo|srv1:|op1||11|Ok readconf"), std::string::npos);
  // After the reload the workstations hear their rights again ("masks").
  EXPECT_NE(op1.find("K4 1 masks 49 "), std::string::npos) << op1;
  EXPECT_NE(op2.find("K4 1 masks 16 "), std::string::npos) << op2;
  const std::string log = Read("srv.log");
  EXPECT_NE(log.find(" [info]: 50% of %s done\n"), std::string::npos);
  EXPECT_NE(log.find(" [info]: readconf\n"), std::string::npos);
}

TEST_F(NetsrvE2ETest, NodeWhoseLinkTimesOutIsDetached) {
  StartServer();
  StartNode("op1", "op1", "o1", 45);
  ASSERT_TRUE(WaitFor("op1.out", "K3 srv1 "));
  StartNode("pump4", "pump4", "p4", 60);
  ASSERT_TRUE(WaitFor("op1.out", "pump4#AQA"));
  KillNode("pump4");  // gone without a word
  EXPECT_TRUE(WaitFor("srv.log", "expired for pump4", 45000))
      << Read("srv.log");
  EXPECT_TRUE(WaitFor("op1.out", "K9 pump4#AQA"));
  EXPECT_NE(Read("srv.log").find("Closing: pump4"), std::string::npos);
}

}  // namespace

// The server program as a service manager runs it: exit statuses, the stop
// and reload signals, and the start-up errors an operator reads in its log.
// Each case starts the real netsrv from a temporary run folder and ends it
// by its pid.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/run_folder.h"

namespace {

using qv::test::Child;
using qv::test::RunFolder;

constexpr unsigned kAlarmSeconds = 60;
// How long the node lingers; far longer than any case waits for it.
constexpr int kNodeSeconds = 30;

const char* kRegistry =
    "<NodeConfig>\n"
    "  <Arm login=\"op1\" pass=\"op1-secret\" admin=\"true\"/>\n"
    "  <Abonent login=\"pump1\" pass=\"p1\"/>\n"
    "</NodeConfig>\n";

class NetsrvServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_.Create());
    run_.Write("netsrv.xml", kRegistry);
  }

  // Waits, at most the fixture's bound, for the server to end by itself;
  // its exit status, or -1 when it did not end or ended by a signal.
  int WaitForExit() {
    qv::test::Child& server = run_.serverProcess();
    if (!server.WaitForEnd(qv::test::kWaitMs)) return -1;
    return WIFEXITED(server.status()) ? WEXITSTATUS(server.status()) : -1;
  }

  // Starts the test node as `login`; its output goes to node.out.
  void StartNode(const std::string& login, const std::string& password) {
    std::remove(run_.Path("node.out").c_str());  // no lines of a node before
    ASSERT_GT(run_.StartNode("node", {login,
                                      password,
                                      std::to_string(run_.port()),
                                      "4660",
                                      kNodeSeconds,
                                      {},
                                      kAlarmSeconds})
                  .pid(),
              0);
  }

  std::string Log() const { return run_.Read("srv.log"); }

  RunFolder run_;
};

TEST_F(NetsrvServiceTest, StopSignalsCloseEverySessionAndExitZero) {
  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    ASSERT_TRUE(run_.StartServer("plant1", kAlarmSeconds)) << run_.failure();
    StartNode("op1", "op1-secret");
    ASSERT_TRUE(run_.WaitFor("node.out", "K3 ")) << run_.Read("node.out");

    ASSERT_EQ(kill(run_.server(), number), 0);
    // The node learns of the stop from the server's finish ("Closed by
    // remote" in its link), long before its own 30 s time-out would end
    // the session.
    EXPECT_TRUE(run_.WaitFor("node.out", "K2 ", 5000)) << run_.Read("node.out");
    EXPECT_EQ(WaitForExit(), 0) << Log();
    const std::string log = Log();
    const std::size_t closing = log.find("Closing: op1");
    const std::size_t stopped = log.find(" [info]:  --- Stopped ---");
    const std::size_t exit = log.find(" [info]: Exit\n");
    ASSERT_NE(closing, std::string::npos) << log;
    ASSERT_NE(stopped, std::string::npos) << log;
    ASSERT_NE(exit, std::string::npos) << log;
    EXPECT_LT(closing, stopped);
    EXPECT_LT(stopped, exit);
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;

    run_.Process("node").Stop();
    run_.Write("srv.log", "");
  }
}

TEST_F(NetsrvServiceTest, HangupRereadsTheRegistryAndWritesAFreshLogFile) {
  ASSERT_TRUE(run_.StartServer("plant1", kAlarmSeconds)) << run_.failure();
  ASSERT_NE(Log().find("was read 2 entries"), std::string::npos) << Log();

  // An outside rotation moves the log away, then asks for the reload.
  ASSERT_EQ(
      std::rename(run_.Path("srv.log").c_str(), run_.Path("srv.log.1").c_str()),
      0);
  run_.Write("netsrv.xml",
             "<NodeConfig><Abonent login=\"a\" pass=\"b\"/>"
             "<Abonent login=\"c\" pass=\"d\"/><Abonent login=\"e\" "
             "pass=\"f\"/></NodeConfig>\n");
  ASSERT_EQ(kill(run_.server(), SIGHUP), 0);
  EXPECT_TRUE(run_.WaitFor("srv.log", "was read 3 entries")) << Log();
  EXPECT_NE(Log().find(" [info]: readconf"), std::string::npos) << Log();

  // A broken pipe does not end it either; it still serves a reload.
  ASSERT_EQ(kill(run_.server(), SIGPIPE), 0);
  run_.Write("netsrv.xml", kRegistry);
  ASSERT_EQ(kill(run_.server(), SIGHUP), 0);
  EXPECT_TRUE(run_.WaitFor("srv.log", "was read 2 entries")) << Log();

  ASSERT_EQ(kill(run_.server(), SIGTERM), 0);
  EXPECT_EQ(WaitForExit(), 0) << Log();
  EXPECT_EQ(run_.Read("srv.log.1").find("SIGHUP"), std::string::npos);
}

TEST_F(NetsrvServiceTest, CfgServerClosesItsOwnSessionsOnAStopSignal) {
  run_.Write("netsrv.xml",
             "<NodeConfig><Cfg login=\"cfg2\" pass=\"c2\"/></NodeConfig>\n");
  ASSERT_TRUE(run_.StartServer("plant1", kAlarmSeconds)) << run_.failure();

  // A process of the cfgserver role alone, logged in to that netserver.
  RunFolder cfg;
  ASSERT_TRUE(cfg.Create());
  cfg.Write("netsrv.ini", "cfg_server on\nnumber 2\npassword c2\nserver1 " +
                              std::string("127.0.0.1:") +
                              std::to_string(run_.port()) + "\n");
  Child& process =
      cfg.Start("cfg", {cfg.Path("netsrv")},
                {cfg.dir(), {}, cfg.Path("cfg.log"), cfg.Path("cfg.log")});
  ASSERT_TRUE(run_.WaitFor("srv.log", "Registered: cfg2")) << Log();

  process.Signal(SIGTERM);
  ASSERT_TRUE(process.WaitForEnd(qv::test::kWaitMs));
  EXPECT_EQ(process.code(), 0) << cfg.Read("cfg.log");
  // The netserver hears of it from the finish, not by its 30 s time-out.
  EXPECT_TRUE(run_.WaitFor("srv.log", "cfg2: Closed by remote", 5000)) << Log();
}

TEST_F(NetsrvServiceTest, CfgServerSaysWhichOfItsFoldersCannotBeMade) {
  // "logs" is taken by a plain file, so the folder cannot be made there;
  // the other two can.
  run_.Write("logs", "not a folder\n");
  run_.Write("netsrv.ini", "cfg_server on\nnumber 2\npassword c2\n");
  Child& process =
      run_.Start("cfg", {run_.Path("netsrv")},
                 {run_.dir(), {}, run_.Path("cfg.log"), run_.Path("cfg.log")});
  ASSERT_TRUE(run_.WaitFor("cfg.log", "Cfgserver started as: cfg2"))
      << run_.Read("cfg.log");
  process.Signal(SIGTERM);
  ASSERT_TRUE(process.WaitForEnd(qv::test::kWaitMs));
  const std::string log = run_.Read("cfg.log");
  EXPECT_NE(log.find("[warn]: Cfgserver: can't make the folder " + run_.dir() +
                     "\\logs: File exists\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(qv::test::Count(log, "can't make the folder"), 1) << log;
}

TEST_F(NetsrvServiceTest, UnknownOptionEndsWithTheUsageAndStatusTwo) {
  Child& process = run_.Start(
      "netsrv", {run_.Path("netsrv"), "-x"},
      {run_.dir(), {}, run_.Path("start.err"), run_.Path("start.err")});
  ASSERT_TRUE(process.WaitForEnd(qv::test::kWaitMs));
  EXPECT_EQ(process.code(), 2);
  const std::string text = run_.Read("start.err");
  EXPECT_EQ(text.rfind("?!unknown: key: -x\nUsage: ", 0), 0u) << text;
}

}  // namespace

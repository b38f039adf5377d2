// How qvctl tells apart the ways a log-in fails, against the real server
// program on 127.0.0.1: nothing came back, a refusal the server stated, and
// a login that is already connected.  The server states one refusal in 25 s
// at most, so every case has a server of its own; some cases wait for a
// time-out.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/run_folder.h"

namespace {

using qv::test::Child;

constexpr int kRunMs = 30000;

const char* kRegistry =
    "<NodeConfig>\n"
    "  <Arm login=\"op1\" pass=\"op1-secret\" IP=\"127.0.0.1\"/>\n"
    "  <Arm login=\"far1\" pass=\"far1-secret\" IP=\"10.1.2.3\"/>\n"
    "</NodeConfig>\n";

struct RunResult {
  int code = -1;
  std::string out, err;
};

RunResult Qvctl(const qv::test::TempFolder& work, int port,
                const std::string& login, const std::string& password,
                const std::vector<std::string>& args) {
  std::vector<std::string> argv = {
      QV_QVCTL_PATH, "-s", "127.0.0.1:" + std::to_string(port), "-u", login};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child;
  RunResult r;
  if (!child.Start(argv, {work.Path(),
                          {{"QV_PASSWORD", password}},
                          work / "stdout",
                          work / "stderr"})) {
    return r;
  }
  if (!child.WaitForEnd(kRunMs)) child.Stop();
  r.code = child.code();
  r.out = child.Out();
  r.err = child.Err();
  return r;
}

void ExpectHolds(const RunResult& r, int code,
                 const std::vector<std::string>& texts) {
  EXPECT_EQ(r.code, code) << r.err;
  for (const std::string& text : texts) {
    EXPECT_NE(r.err.find(text), std::string::npos)
        << "missing \"" << text << "\" in\n"
        << r.err;
  }
  EXPECT_EQ(r.out, "");
}

TEST(QvctlLoginTest, NothingCameBackFromAPortWithoutServer) {
  qv::test::TempFolder work;
  int port = qv::test::FreePort();
  ASSERT_NE(port, 0);
  RunResult r = Qvctl(work, port, "op1", "op1-secret", {"-t", "1", "who"});
  ExpectHolds(r, 3,
              {"qvctl: nothing came back from 127.0.0.1:" +
                   std::to_string(port) + " within 1 s.",
               "no netserver runs there", "quiet period"});
}

TEST(QvctlLoginTest, RefusalsTheServerStatesAreShownWithTheirText) {
  struct Case {
    const char* login;
    const char* password;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"op1", "not-the-one", "Wrong password: op1 on: 127.0.0.1"},
      // The registry allows far1 from another address only.
      {"far1", "far1-secret", "IP denied: far1 on: 127.0.0.1"},
      {"ghost", "x", "Unknown host: ghost on: 127.0.0.1"},
  };
  for (const Case& c : cases) {
    qv::test::TempFolder work;
    qv::test::RunFolder server;
    int port = qv::test::FreePort();
    ASSERT_TRUE(server.Serve(kRegistry, "plant1", port)) << server.ServerLog();
    RunResult r = Qvctl(work, port, c.login, c.password, {"who"});
    ExpectHolds(r, 4,
                {"qvctl: plant1 at 127.0.0.1:" + std::to_string(port) +
                 " refused the login: " + c.reason + "\n"});
    // The password is never shown.
    EXPECT_EQ(r.err.find(c.password), std::string::npos) << r.err;
  }
}

// Within the server's quiet period a second wrong attempt gets no answer:
// the diagnosis then names the quiet period among the likely causes.
TEST(QvctlLoginTest, ASecondWrongPasswordComesBackAsNothing) {
  qv::test::TempFolder work;
  qv::test::RunFolder server;
  int port = qv::test::FreePort();
  ASSERT_TRUE(server.Serve(kRegistry, "plant1", port)) << server.ServerLog();
  RunResult first = Qvctl(work, port, "op1", "wrong", {"who"});
  ExpectHolds(first, 4, {"refused the login: Wrong password: op1"});
  RunResult second = Qvctl(work, port, "op1", "wrong", {"-t", "2", "who"});
  ExpectHolds(second, 3,
              {"nothing came back from 127.0.0.1:" + std::to_string(port),
               "within its quiet period", "a second wrong password"});
}

TEST(QvctlLoginTest, ALoginInUseIsToldAsAlreadyConnected) {
  qv::test::TempFolder work;
  qv::test::RunFolder server;
  int port = qv::test::FreePort();
  ASSERT_TRUE(server.Serve(kRegistry, "plant1", port)) << server.ServerLog();
  Child listen;
  ASSERT_TRUE(
      listen.Start({QV_QVCTL_PATH, "-s", "127.0.0.1:" + std::to_string(port),
                    "-u", "op1", "-v", "listen"},
                   {work.Path(),
                    {{"QV_PASSWORD", "op1-secret"}},
                    work / "listen.out",
                    work / "listen.err"}));
  ASSERT_TRUE(listen.WaitForError("qvctl: logged in as op1!", kRunMs))
      << listen.Err();

  RunResult r = Qvctl(work, port, "op1", "op1-secret", {"who"});
  ExpectHolds(r, 5,
              {"qvctl: the login is already connected to plant1 at 127.0.0.1:" +
                   std::to_string(port),
               "(the server says: Already connected: op1 on: 127.0.0.1",
               "another program uses this login", "one session at a time"});
  // The session that holds the login goes on.
  EXPECT_FALSE(listen.Ended());
  listen.Signal(SIGINT);
  ASSERT_TRUE(listen.WaitForEnd(kRunMs));
  EXPECT_EQ(listen.code(), 0);
}

}  // namespace

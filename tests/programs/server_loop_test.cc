// The main loop's stop: a failure that escapes a pass ends the loop with
// " --- Stopped ---" (from the loop and again from the socket close) and the
// failure's text at " [error]"; a stop signal ends it in order.
#include "programs/server_loop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "foundation/failure.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "netserver/server_state.h"
#include "platform/signals.h"
#include "platform/time.h"
#include "tests/support/temp_folder.h"

namespace qv {
namespace {

int passes = 0;
int64_t lastSeen = -1;

// Three quiet passes, then the link's failure.
int64_t FailingPass(const ServerRoles&, int64_t lastSecond) {
  lastSeen = lastSecond;
  if (++passes == 4) throw Failure("Closed by remote");
  return 100 + passes;
}

// Asks for a reload after the first pass and for a stop after the third,
// as the signals would.
int64_t SignalledPass(const ServerRoles&, int64_t) {
  ++passes;
  if (passes == 1) NoteReloadRequestForTests();
  if (passes == 3) NoteStopRequestForTests();
  // The reload asked for after pass 1 is pending when pass 2 runs.
  if (passes == 2) lastSeen = NetServer().reloadPending ? 1 : 0;
  return passes;
}

int64_t ForeignFailurePass(const ServerRoles&, int64_t) {
  throw std::runtime_error("out of room");
}

class ServerLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Make());
    dir_ = folder_.Path();
    logger_ = std::make_unique<Logger>(4, (dir_ + "/log").c_str(), 1000000);
    SetProcessLogger(logger_.get());
    passes = 0;
    lastSeen = -1;
  }
  void TearDown() override {
    SetProcessLogger(nullptr);
    folder_.Remove();
  }
  std::string Log() const {
    std::ifstream in(dir_ + "/log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + 1))
      ++n;
    return n;
  }
  qv::test::TempFolder folder_;
  std::string dir_;
  std::unique_ptr<Logger> logger_;
};

TEST_F(ServerLoopTest, EscapedFailureStopsTheLoop) {
  EXPECT_EQ(ServerLoopWith(ServerRoles{}, FailingPass), kLoopFailed);
  EXPECT_EQ(passes, 4);
  EXPECT_EQ(lastSeen, 103);  // each pass gets the now of the one before
  std::string log = Log();
  EXPECT_EQ(Count(log, " [info]:  --- Stopped ---\n"), 2) << log;
  EXPECT_NE(log.find("[error]: Closed by remote\n"), std::string::npos) << log;
  EXPECT_LT(log.rfind("Stopped"), log.find("Closed by remote"));
}

TEST_F(ServerLoopTest, ForeignFailureStopsTheLoopTheSameWay) {
  EXPECT_EQ(ServerLoopWith(ServerRoles{}, ForeignFailurePass), kLoopFailed);
  std::string log = Log();
  EXPECT_EQ(Count(log, " --- Stopped ---"), 2) << log;
  EXPECT_NE(log.find("[error]: out of room\n"), std::string::npos) << log;
}

TEST_F(ServerLoopTest, StopSignalEndsTheLoopInOrderAndHangupAsksForAReload) {
  ResetNetServerForTests();
  ServerRoles roles;
  roles.netServer = true;
  EXPECT_EQ(ServerLoopWith(roles, SignalledPass), kLoopStopped);
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(lastSeen, 1);
  std::string log = Log();
  EXPECT_EQ(Count(log, " --- Stopped ---"), 2) << log;
  EXPECT_EQ(Count(log, "[error]"), 0) << log;
  EXPECT_NE(log.find("SIGHUP: readconf"), std::string::npos) << log;
  ResetNetServerForTests();
}

TEST_F(ServerLoopTest, PassSetsTheProcessNowBeforeItsWork) {
  SetProcessNow(5);
  SetTimeSourceForTest([]() -> int64_t { return 1356998405; });
  EXPECT_EQ(ServerLoopPass(ServerRoles{}, 0), 1356998405);
  EXPECT_EQ(ProcessNow(), 1356998405);
  ResetTimeSource();
}

}  // namespace
}  // namespace qv

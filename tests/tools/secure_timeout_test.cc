// A node that asks for DTLS where nobody speaks it: its handshake runs out
// of time, which is told as a refused login with the reason.  Waits for the
// handshake's time limit (ten seconds), so it is in the slow set.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_folder.h"

namespace {

TEST(SecureTimeoutTest, NoSecurePortAtTheOtherEndIsToldAsNothingThatCameBack) {
  qv::test::RunFolder run;
  ASSERT_TRUE(
      run.Serve("<NodeConfig>\n"
                "  <Arm login=\"op1\" pass=\"op1-secret\"/>\n"
                "</NodeConfig>\n"))
      << run.failure();
  qv::test::TempFolder work;
  qv::test::Child qvctl;
  // The plain port: it takes the hello for a malformed login and says
  // nothing.
  ASSERT_TRUE(qvctl.Start(
      {QV_QVCTL_PATH, "-s", "dtls:127.0.0.1:" + std::to_string(run.port()),
       "-u", "op1", "-t", "20", "who"},
      {work.Path(),
       {{"QV_PASSWORD", "op1-secret"}},
       work / "out",
       work / "err"}));
  ASSERT_TRUE(qvctl.WaitForEnd(30000));
  EXPECT_EQ(3, qvctl.code()) << qvctl.Err();
  EXPECT_NE(std::string::npos,
            qvctl.Err().find("qvctl: no secure link with dtls:127.0.0.1:" +
                             std::to_string(run.port()) +
                             ": DTLS handshake failed: no answer within 10 s"))
      << qvctl.Err();
  // The plain server still serves.
  EXPECT_NE(std::string::npos, run.Read("srv.log").find("Bind on port"));
}

}  // namespace

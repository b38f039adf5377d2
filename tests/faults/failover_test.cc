// Two real servers on 127.0.0.1 and two nodes connected to both, the sender
// with a doubling count of 2.  One server is killed while messages flow:
// the receiving application still gets every message exactly once.
#include <gtest/gtest.h>

#include <string>

#include "tests/faults/fault_fixture.h"

namespace qv::faults {
namespace {

using FailoverTest = FaultFixture;

constexpr int kMessages = 400;
constexpr int kPaceMs = 25;  // about ten seconds of sending

TEST_F(FailoverTest, KilledServerLosesNoMessageAndDuplicatesNone) {
  const int port1 = FreePort(), port2 = FreePort();
  ASSERT_NE(port1, 0);
  ASSERT_NE(port2, 0);
  ASSERT_NE(port1, port2);
  StartServer("srv1", port1);
  StartServer("srv2", port2);
  const std::string both = "127.0.0.1:" + std::to_string(port1) +
                           ",127.0.0.1:" + std::to_string(port2);
  StartNode("op1", {"op1",
                    "o1",
                    both,
                    "1",
                    0,
                    {"m|" + std::to_string(kMessages) + "|60", "p|2000"},
                    90});
  ASSERT_TRUE(WaitFor("op1.out", "K3 srv1 ", 15000)) << Read("op1.out");
  ASSERT_TRUE(WaitFor("op1.out", "K3 srv2 ", 15000)) << Read("op1.out");
  StartNode("pump3", {"pump3",
                      "p3",
                      both,
                      "1",
                      30,
                      {"W|op1|60", "n|op1|" + std::to_string(kMessages) + "|" +
                                       std::to_string(kPaceMs) + "|60"},
                      120});

  // The first server dies in the middle of the stream.
  ASSERT_TRUE(
      WaitFor("op1.out", "|seq " + std::to_string(kMessages / 3) + "\n", 30000))
      << Read("op1.out") << Read("pump3.out");
  Kill("srv1");

  Wait("op1", 60000);
  const std::string out = Read("op1.out");
  Arrivals a = ReadArrivals(out, "pump3#AQA", kMessages);
  EXPECT_TRUE(a.missing.empty()) << "missing:" << Describe(a.missing);
  EXPECT_TRUE(a.repeated.empty()) << "repeated:" << Describe(a.repeated);
  EXPECT_EQ(a.order.size(), static_cast<size_t>(kMessages));
  EXPECT_TRUE(WaitFor("pump3.out", "sent " + std::to_string(kMessages), 5000))
      << Read("pump3.out");
  // The sessions with the surviving server ran on without a break.
  EXPECT_EQ(Read("srv2/srv.log").find("Timeout"), std::string::npos)
      << Read("srv2/srv.log");
}

}  // namespace
}  // namespace qv::faults

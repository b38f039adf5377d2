// Hosts of their own: network namespaces made for the test, joined by veth
// pairs to a bridge in a hub namespace, with the server program in one and
// node programs in the others.  Packets are lost on purpose (nftables, or
// tc netem without it) and a host's link is cut and given back.  The tests
// skip, saying why, where namespaces cannot be made or no loss tool is
// there; they install nothing.  Every namespace made is removed again, the
// processes in it ended first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/fault_fixture.h"

namespace qv::faults {
namespace {

constexpr const char* kSubnet = "10.77.0.";  // private, inside the hub only
constexpr int kServerPort = 1117;

std::string IpTool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip"})
    if (access(path, X_OK) == 0) return path;
  return "";
}
std::string NftTool() {
  for (const char* path : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"})
    if (access(path, X_OK) == 0) return path;
  return "";
}

class NetnsTest : public FaultFixture {
 protected:
  // Host 0 is the server (address .1), hosts 1.. the nodes (.11, .12, ...).
  static constexpr int kHosts = 4;

  void SetUp() override {
    FaultFixture::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    ip_ = IpTool();
    if (ip_.empty()) GTEST_SKIP() << "the ip tool (iproute2) is missing";
    std::random_device random;
    prefix_ = "qvfault-" + std::to_string(getpid()) + "-" +
              std::to_string(random() % 100000) + "-";
    if (!MakeHosts()) {
      RemoveHosts();
      GTEST_SKIP() << "cannot make network namespaces: " << failed_;
    }
  }
  void TearDown() override {
    EndAll();  // the processes in the namespaces end first
    RemoveHosts();
    FaultFixture::TearDown();  // then the run folder goes
  }

  std::string Ns(int host) const {
    return prefix_ +
           (host == 0 ? std::string("srv") : "n" + std::to_string(host));
  }
  std::string Hub() const { return prefix_ + "hub"; }
  static std::string Address(int host) {
    return kSubnet + std::to_string(host == 0 ? 1 : 10 + host);
  }
  static std::string Server() {
    return Address(0) + ":" + std::to_string(kServerPort);
  }

  // Runs a command line of fixed words (no shell); its output goes to the
  // run folder's tools.log.
  bool Run(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
    std::string command = line + " >>" + dir_ + "/tools.log 2>&1";
    if (std::system(command.c_str()) == 0) return true;
    failed_ = line;
    return false;
  }

  // The host's end of its link, on the bridge side.
  std::string Port(int host) const { return "p" + std::to_string(host); }

  bool SetLink(int host, bool up) {
    return Run(
        {ip_, "-n", Hub(), "link", "set", Port(host), up ? "up" : "down"});
  }

  // 10 % of the packets lost at every host, in both directions.  Returns
  // an empty text, or why no loss could be made.
  std::string AddLoss() {
    const std::string nft = NftTool();
    if (!nft.empty()) {
      for (int h = 0; h < kHosts; ++h) {
        if (!Run({ip_, "netns", "exec", Ns(h), nft, "add", "table", "ip",
                  "qvloss"}) ||
            !Run({ip_, "netns", "exec", Ns(h), nft,
                  "'add chain ip qvloss in { type filter hook input priority 0 "
                  "; }'"}) ||
            !Run({ip_,    "netns",   "exec", Ns(h),    nft,
                  "add",  "rule",    "ip",   "qvloss", "in",
                  "meta", "l4proto", "udp",  "numgen", "random",
                  "mod",  "10",      "==",   "0",      "drop"}))
          return "nft could not set the loss: " + failed_;
      }
      return "";
    }
    for (int h = 0; h < kHosts; ++h)
      if (!Run({ip_, "netns", "exec", Ns(h), "tc", "qdisc", "add", "dev",
                "v" + std::to_string(h), "root", "netem", "loss", "10%"}))
        return "no packet-loss tool: nft is missing and tc netem is not "
               "available (" +
               failed_ + ")";
    return "";
  }

  std::string ip_;

 private:
  bool MakeHosts() {
    if (!Run({ip_, "netns", "add", Hub()})) return false;
    made_.push_back(Hub());
    if (!Run({ip_, "-n", Hub(), "link", "add", "br0", "type", "bridge"}) ||
        !Run({ip_, "-n", Hub(), "link", "set", "br0", "up"}))
      return false;
    for (int h = 0; h < kHosts; ++h) {
      const std::string ns = Ns(h), v = "v" + std::to_string(h);
      if (!Run({ip_, "netns", "add", ns})) return false;
      made_.push_back(ns);
      if (!Run({ip_, "link", "add", v, "netns", ns, "type", "veth", "peer",
                "name", Port(h), "netns", Hub()}) ||
          !Run({ip_, "-n", ns, "link", "set", "lo", "up"}) ||
          !Run({ip_, "-n", ns, "addr", "add", Address(h) + "/24", "dev", v}) ||
          !Run({ip_, "-n", ns, "link", "set", v, "up"}) ||
          !Run({ip_, "-n", Hub(), "link", "set", Port(h), "master", "br0"}) ||
          !Run({ip_, "-n", Hub(), "link", "set", Port(h), "up"}))
        return false;
    }
    return true;
  }
  void RemoveHosts() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
      Run({ip_, "netns", "del", *it});
    made_.clear();
  }

  std::string prefix_;
  std::string failed_;
  std::vector<std::string> made_;
};

// The text of a node's output before it began to close its sessions.
std::string BeforeStop(const std::string& out) {
  return out.substr(0, out.find("stopping\n"));
}

// 10 % of the datagrams lost in both directions on the pump's and the
// receiver's hosts: the link's repair scheme (every hole asked for at once,
// repeats after the repair interval) carries all 10,000 messages once and in
// order well within the bound.
TEST_F(NetnsTest, TenThousandMessagesArriveOnceAndInOrderThroughLoss) {
  const std::string why = AddLoss();
  if (!why.empty()) GTEST_SKIP() << why;
  constexpr int kMessages = 10000;
  StartServer("srv1", kServerPort, Ns(0));
  StartNode("op1",
            {"op1",
             "o1",
             Server(),
             "1",
             0,
             {"a|60", "m|" + std::to_string(kMessages) + "|150", "p|2000"},
             180},
            Ns(1));
  ASSERT_TRUE(WaitFor("op1.out", "K3 srv1 ", 30000)) << Read("op1.out");
  StartNode(
      "pump3",
      {"pump3",
       "p3",
       Server(),
       "2",
       10,
       {"a|60", "W|op1|150", "n|op1|" + std::to_string(kMessages) + "|1|150"},
       200},
      Ns(2));
  Wait("op1", 160000);
  const std::string out = Read("op1.out");
  Arrivals a = ReadArrivals(out, "pump3#AgA", kMessages);
  EXPECT_TRUE(a.missing.empty())
      << a.missing.size() << " missing:" << Describe(a.missing);
  EXPECT_TRUE(a.repeated.empty()) << "repeated:" << Describe(a.repeated);
  EXPECT_TRUE(a.inOrder);
  EXPECT_EQ(Count(BeforeStop(out), "K2 "), 0) << "the session broke";
}

TEST_F(NetnsTest, CutHostIsClosedAndComesBackWhileOthersGoOn) {
  constexpr int kMessages = 700;  // one each 100 ms while the cut lasts
  constexpr int kCutSeconds = 40;
  StartServer("srv1", kServerPort, Ns(0));
  StartNode("op1",
            {"op1",
             "o1",
             Server(),
             "1",
             0,
             {"a|60", "m|" + std::to_string(kMessages) + "|130", "p|2000"},
             160},
            Ns(1));
  StartNode("pump4", {"pump4", "p4", Server(), "3", 130, {"a|60"}, 160}, Ns(3));
  ASSERT_TRUE(WaitFor("op1.out", "K3 srv1 ", 30000)) << Read("op1.out");
  ASSERT_TRUE(WaitFor("pump4.out", "K3 srv1 ", 30000)) << Read("pump4.out");
  StartNode(
      "pump3",
      {"pump3",
       "p3",
       Server(),
       "2",
       30,
       {"a|60", "W|op1|130", "n|op1|" + std::to_string(kMessages) + "|100|130"},
       190},
      Ns(2));
  ASSERT_TRUE(WaitFor("op1.out", "|seq 20\n", 30000)) << Read("op1.out");

  const auto cut = std::chrono::steady_clock::now();
  ASSERT_TRUE(SetLink(3, false));
  // The server's dead-peer time-out closes the cut host and tells the
  // others.
  EXPECT_TRUE(WaitFor("srv1/srv.log", "Closing: pump4", 45000))
      << Read("srv1/srv.log");
  EXPECT_TRUE(WaitFor("op1.out", "K9 pump4#AwA", 5000)) << Read("op1.out");
  EXPECT_TRUE(WaitFor("pump3.out", "K9 pump4#AwA", 5000)) << Read("pump3.out");
  std::this_thread::sleep_until(cut + std::chrono::seconds(kCutSeconds));
  ASSERT_TRUE(SetLink(3, true));

  // It logs in again by itself.
  qv::test::WaitUntil([&] { return Count(Read("pump4.out"), "K3 srv1 ") >= 2; },
                      60000);
  EXPECT_EQ(Count(Read("pump4.out"), "K3 srv1 "), 2) << Read("pump4.out");
  EXPECT_EQ(Count(Read("srv1/srv.log"), "Registered: pump4"), 2)
      << Read("srv1/srv.log");

  // The other sessions never broke, and every message came once, in order.
  Wait("op1", 90000);
  const std::string out = Read("op1.out");
  Arrivals a = ReadArrivals(out, "pump3#AgA", kMessages);
  EXPECT_TRUE(a.missing.empty())
      << a.missing.size() << " missing:" << Describe(a.missing);
  EXPECT_TRUE(a.repeated.empty()) << "repeated:" << Describe(a.repeated);
  EXPECT_TRUE(a.inOrder);
  EXPECT_EQ(Count(BeforeStop(out), "K2 "), 0) << out;
  EXPECT_EQ(Count(BeforeStop(Read("pump3.out")), "K2 "), 0)
      << Read("pump3.out");
  const std::string log = Read("srv1/srv.log");
  EXPECT_EQ(Count(log, "Registered: op1"), 1) << log;
  EXPECT_EQ(Count(log, "Registered: pump3"), 1) << log;
}

}  // namespace
}  // namespace qv::faults

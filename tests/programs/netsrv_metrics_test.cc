// The metrics page of the real server program, asked with a real HTTP
// client (curl): off unless the settings name an address and port, the
// logged-in nodes among its sessions, and a start that fails when the page
// cannot be opened.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/run_folder.h"

namespace {

using qv::test::Child;
using qv::test::RunFolder;

constexpr unsigned kAlarmSeconds = 60;
constexpr int kNodeSeconds = 30;

const char* kRegistry =
    "<NodeConfig>\n"
    "  <Arm login=\"op1\" pass=\"op1-secret\" admin=\"true\"/>\n"
    "</NodeConfig>\n";

// A TCP socket on 127.0.0.1 and a port the system chose, listening until
// it goes (so that the port is taken while it lives).
class TcpPort {
 public:
  TcpPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), n) == 0 &&
        listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~TcpPort() { Free(); }
  // Gives the port up (free to be taken by the server).
  void Free() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class NetsrvMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_.Create());
    run_.Write("netsrv.xml", kRegistry);
  }

  // GET of `path` with curl; the body in `body`, the HTTP status returned
  // (0 when curl failed).
  int Get(int port, const std::string& path, std::string* body) {
    const std::string out = "curl-" + std::to_string(++gets_) + ".out";
    Child& curl = run_.Start(
        "curl",
        {QV_CURL, "-s", "-o", run_.Path(out), "-w", "%{http_code}",
         "--max-time", "10", "http://127.0.0.1:" + std::to_string(port) + path},
        {run_.dir(), {}, run_.Path("curl.code"), run_.Path("curl.err")});
    if (!curl.WaitForEnd(qv::test::kWaitMs) || curl.code() != 0) return 0;
    *body = run_.Read(out);
    return std::atoi(run_.Read("curl.code").c_str());
  }

  RunFolder run_;
  int gets_ = 0;
};

TEST_F(NetsrvMetricsTest, PageShowsTheLoggedInNodeAmongItsSessions) {
  if (std::string(QV_CURL).empty()) GTEST_SKIP() << "no curl";
  TcpPort page;
  ASSERT_NE(page.port(), 0);
  page.Free();
  const std::string where = "127.0.0.1:" + std::to_string(page.port());
  ASSERT_TRUE(run_.StartServer("plant1", kAlarmSeconds, "metrics " + where))
      << run_.failure();
  EXPECT_TRUE(run_.WaitFor("srv.log", "Metrics on http://" + where))
      << run_.ServerLog();

  run_.StartNode("op1", {"op1",
                         "op1-secret",
                         std::to_string(run_.port()),
                         "4660",
                         kNodeSeconds,
                         {},
                         kAlarmSeconds});
  ASSERT_TRUE(run_.WaitFor("op1.out", "K3 ")) << run_.Read("op1.out");
  run_.StartNode("ghost", {"ghost",
                           "x",
                           std::to_string(run_.port()),
                           "4661",
                           kNodeSeconds,
                           {},
                           kAlarmSeconds});
  ASSERT_TRUE(run_.WaitFor("srv.log", "Unknown host: ghost"))
      << run_.ServerLog();

  std::string body;
  ASSERT_EQ(Get(page.port(), "/metrics", &body), 200) << run_.ServerLog();
  for (const char* line :
       {"qvnode_sessions 1\n", "qvnode_session_info{login=\"op1\",",
        "qvnode_logins_accepted_total 1\n",
        "qvnode_logins_refused_total{reason=\"unknown_host\"} 1\n",
        "qvnode_slow_consumers_total 0\n",
        "qvnode_node_sends_refused_total 0\n"}) {
    EXPECT_NE(body.find(line), std::string::npos) << line << body;
  }
  EXPECT_EQ(body.find("qvnode_datagrams_received_total 0\n"), std::string::npos)
      << body;

  EXPECT_EQ(Get(page.port(), "/healthz", &body), 200);
  EXPECT_EQ(body, "ok\n");
  EXPECT_EQ(Get(page.port(), "/other", &body), 404);

  // The server went on serving its nodes meanwhile, and stops in order.
  run_.serverProcess().Signal(SIGTERM);
  ASSERT_TRUE(run_.serverProcess().WaitForEnd(qv::test::kWaitMs));
  EXPECT_EQ(run_.serverProcess().code(), 0) << run_.ServerLog();
}

TEST_F(NetsrvMetricsTest, PageThatCannotBeOpenedFailsTheStart) {
  TcpPort taken;
  ASSERT_NE(taken.port(), 0);
  const struct {
    std::string value;
    std::string reason;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(taken.port()), "Address already in use"},
      {"127.0.0.1", "not an address and port"},
      {"127.0.0.1:99999", "not an address and port"},
      {"plant:9117", "not an IPv4 address: plant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    run_.Write("netsrv.ini", "net_server on\nname plant1\nport " +
                                 std::to_string(qv::test::FreePort()) +
                                 "\nmetrics " + c.value + "\n");
    Child& server = run_.Start(
        "netsrv", {run_.Path("netsrv")},
        {run_.dir(), {}, run_.Path("start.err"), run_.Path("start.err")});
    ASSERT_TRUE(server.WaitForEnd(qv::test::kWaitMs));
    EXPECT_EQ(server.code(), 1);
    const std::string log = run_.Read("start.err");
    EXPECT_NE(log.find("[error]: Can't serve metrics on " + c.value + ": "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
  }
}

}  // namespace

// The real server program, started from a temporary run folder that holds
// a link to it beside its settings file and registry.  Its log goes to
// standard error, which the test sends to a file of the run folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "message/control_message.h"
#include "tests/support/run_folder.h"

namespace {

// Bounds of every wait: start-up, an answer, the end of the process.
constexpr int kWaitMs = 10000;

// A UDP socket on 127.0.0.1 and an ephemeral port, closed on destruction.
class TestSocket {
 public:
  explicit TestSocket(uint32_t address = INADDR_LOOPBACK) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = 0;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~TestSocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int port() const {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }
  bool SendTo(int port, const void* bytes, int length) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return sendto(fd_, bytes, length, 0, reinterpret_cast<sockaddr*>(&a),
                  sizeof a) == length;
  }
  // One datagram within `ms` milliseconds, or -1.
  int Receive(uint8_t* buffer, int size, int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return static_cast<int>(recv(fd_, buffer, size, 0));
  }

 private:
  int fd_ = -1;
};

using qv::test::FreePort;

int NoRandom() { return 0; }

class NetsrvProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_.Create());
    dir_ = run_.dir();
    program_ = run_.Path("netsrv");
  }
  void TearDown() override {
    Stop();
    run_.Remove();
  }

  void WriteFile(const std::string& name, const std::string& text) {
    run_.Write(name, text);
  }
  void WriteRegistry() {
    WriteFile("netsrv.xml",
              "<NodeConfig>\n"
              "  <Abonent login=\"pump1\" pass=\"p1\"/>\n"
              "  <Arm login=\"op1\" pass=\"o1\" admin=\"true\"/>\n"
              "  <Old if=\"0\"><Abonent login=\"x\" pass=\"y\"/></Old>\n"
              "</NodeConfig>\n");
  }

  // Starts the program through the link, in the run folder, with its
  // standard error in the file "stderr" there.
  // `argv0` is the program's path as its command line gives it (the link's
  // full path unless said otherwise).
  void Start(const std::vector<std::string>& args, std::string argv0 = "") {
    std::vector<std::string> all = {argv0.empty() ? program_ : argv0};
    all.insert(all.end(), args.begin(), args.end());
    qv::test::Child::Options options;
    options.dir = dir_;
    options.err = dir_ + "/stderr";
    options.program = program_;
    ASSERT_TRUE(child_.Start(all, options));
  }

  std::string Output() const { return run_.Read("stderr"); }

  // Waits until the output holds `text`; false when the time runs out or
  // the process has ended without writing it.
  bool WaitFor(const std::string& text) {
    return run_.WaitFor("stderr", text, kWaitMs, &child_);
  }

  // True once the process has ended; its status is then in status_.
  bool Ended() {
    const bool ended = child_.Ended();
    status_ = child_.status();
    return ended;
  }

  // Waits for the process to end by itself; true when it did in time.
  bool WaitForEnd() {
    const bool ended = child_.WaitForEnd(kWaitMs);
    status_ = child_.status();
    return ended;
  }

  // Ends the process by its pid: first asked, then forced.
  void Stop() {
    child_.Stop();
    status_ = child_.status();
  }

  // Waits until the run folder holds the folder `name`.
  bool IsFolderSoon(const std::string& name) const {
    return qv::test::WaitUntil(
        [&] {
          struct stat st;
          return stat((dir_ + "/" + name).c_str(), &st) == 0 &&
                 S_ISDIR(st.st_mode);
        },
        kWaitMs);
  }

  // Positions of the texts in the output, each after the one before; -1
  // for the first text missing or out of order.
  int InOrder(const std::vector<std::string>& texts) {
    std::string out = Output();
    std::size_t at = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      std::size_t found = out.find(texts[i], at);
      if (found == std::string::npos) return static_cast<int>(i);
      at = found + texts[i].size();
    }
    return -1;
  }

  qv::test::RunFolder run_;
  std::string dir_;
  std::string program_;
  qv::test::Child child_;
  int status_ = 0;
};

TEST_F(NetsrvProcessTest, StartsAndServesUntilEnded) {
  int port = FreePort();
  ASSERT_NE(port, 0);
  // The settings' port overrides the command line's -P.
  WriteFile("netsrv.ini",
            "# test server\n"
            "net_server on\n"
            "name plant1   # its name\n"
            "port " +
                std::to_string(port) + "\n");
  WriteRegistry();
  Start({"-P1", "+v"});
  ASSERT_TRUE(WaitFor("Bind on port: " + std::to_string(port))) << Output();
  EXPECT_EQ(InOrder({" [info]:  === Started === ",
                     " [info]: from " + dir_ + "/netsrv.xml was read 2 entries",
                     " [info]: Netserver started as: plant1",
                     " [info]: Bind on port: " + std::to_string(port)}),
            -1)
      << Output();

  // It serves: a login of a name it does not know is answered with a drop
  // notice that names the server and the reason.
  TestSocket client;
  ASSERT_TRUE(client.ok());
  uint8_t login[qv::kLoginDatagramSize];
  uint32_t key[8] = {};
  uint32_t session = 0;
  ASSERT_TRUE(qv::BuildLoginDatagram(login, key, "ghost", NoRandom, &session));
  ASSERT_TRUE(client.SendTo(port, login, sizeof login));
  uint8_t answer[2048];
  int length = client.Receive(answer, sizeof answer, kWaitMs);
  ASSERT_GT(length, 0) << Output();
  char text[256];
  ASSERT_TRUE(qv::RestoreDropNotice(answer, length, text, sizeof text));
  EXPECT_EQ(std::string(text).rfind("drop plant1 Unknown host: ghost", 0), 0u)
      << text;

  // It keeps running until it is ended from outside; SIGTERM is an orderly
  // stop.
  EXPECT_TRUE(WaitFor("Unknown host: ghost"));
  EXPECT_FALSE(Ended());
  Stop();
  EXPECT_TRUE(WIFEXITED(status_));
  EXPECT_EQ(WEXITSTATUS(status_), 0);
  EXPECT_EQ(InOrder({" --- Stopped ---", " [info]: Exit"}), -1) << Output();
}

TEST_F(NetsrvProcessTest, CommandLinePortIsUsedWhenTheSettingsNameNone) {
  int port = FreePort();
  ASSERT_NE(port, 0);
  WriteFile("netsrv.ini", "net_server on\nname plant2\n");
  WriteRegistry();
  Start({"-P" + std::to_string(port)});
  EXPECT_TRUE(WaitFor(" [info]: Bind on port: " + std::to_string(port)))
      << Output();
  EXPECT_FALSE(Ended());
}

TEST_F(NetsrvProcessTest, WithoutSettingsItReportsTheFileAndEnds) {
  Start({});
  ASSERT_TRUE(WaitForEnd()) << Output();
  EXPECT_TRUE(WIFEXITED(status_));
  EXPECT_EQ(WEXITSTATUS(status_), 1);
  EXPECT_EQ(InOrder({" [info]:  === Started === ",
                     "?Can't open: " + dir_ + "/netsrv.ini",
                     "[error]: Netserver: no name given!"}),
            -1)
      << Output();
  EXPECT_EQ(Output().find("Bind on port"), std::string::npos);
}

TEST_F(NetsrvProcessTest, TakenPortIsReportedAndEnds) {
  TestSocket holder(INADDR_ANY);
  ASSERT_TRUE(holder.ok());
  WriteFile("netsrv.ini", "net_server on\nname plant3\nport " +
                              std::to_string(holder.port()) + "\n");
  WriteRegistry();
  Start({});
  ASSERT_TRUE(WaitForEnd()) << Output();
  EXPECT_TRUE(WIFEXITED(status_));
  EXPECT_EQ(WEXITSTATUS(status_), 1);
  EXPECT_EQ(
      InOrder({"Netserver started as: plant3",
               "[error]: Can't bind on port: " + std::to_string(holder.port()) +
                   ": Address already in use\n"}),
      -1)
      << Output();
}

TEST_F(NetsrvProcessTest, UnreadableRegistryEndsTheProgram) {
  WriteFile("netsrv.ini", "net_server on\nname plant4\n");
  WriteFile("netsrv.xml", "<NodeConfig>\n<Abonent login=\"a\"\n");
  Start({});
  ASSERT_TRUE(WaitForEnd()) << Output();
  EXPECT_EQ(WEXITSTATUS(status_), 1);
  // Once, with the parser's name of the error and the line it was found on.
  EXPECT_EQ(qv::test::Count(Output(), "xml error"), 1) << Output();
  EXPECT_NE(Output().find("[error]: xml error: " + dir_ +
                          "/netsrv.xml: XML_ERROR_PARSING_ELEMENT ,line: 2\n"),
            std::string::npos)
      << Output();
  EXPECT_EQ(Output().find("Netserver started as"), std::string::npos);
}

TEST_F(NetsrvProcessTest, LogFileOptionWritesTheLogThere) {
  Start({"-l" + dir_ + "/srv.log"});
  ASSERT_TRUE(WaitForEnd());
  const std::string log = run_.Read("srv.log");
  EXPECT_NE(log.find("[error]: Netserver: no name given!"), std::string::npos)
      << log;
  EXPECT_EQ(Output().find("no name given"), std::string::npos) << Output();
}

TEST_F(NetsrvProcessTest, NoLogWinsOverALogFile) {
  Start({"-nolog", "-l" + dir_ + "/srv.log"});
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(WEXITSTATUS(status_), 1);
  struct stat st;
  EXPECT_NE(stat((dir_ + "/srv.log").c_str(), &st), 0);
  EXPECT_EQ(Output().find("no name given"), std::string::npos) << Output();
}

TEST_F(NetsrvProcessTest, CfgServerAloneMakesItsDirectoriesAndKeepsRunning) {
  int port = FreePort();
  ASSERT_NE(port, 0);
  WriteFile("netsrv.ini", "cfg_server on\nnumber 2\nserver1 localhost:" +
                              std::to_string(port) + " timeserver\n");
  Start({});
  ASSERT_TRUE(WaitFor(" [info]: Cfgserver started as: cfg2")) << Output();
  for (const char* name : {"common", "logs", "notes"}) {
    EXPECT_TRUE(IsFolderSoon(name)) << name;
  }
  EXPECT_FALSE(Ended()) << Output();
  EXPECT_EQ(Output().find("no name given"), std::string::npos);
}

TEST_F(NetsrvProcessTest, PathWithoutDirectoryUsesTheCurrentDirectory) {
  int port = FreePort();
  ASSERT_NE(port, 0);
  WriteFile("netsrv.ini", "cfg_server on\nnumber 5\nserver1 127.0.0.1:" +
                              std::to_string(port) + "\n");
  // Started as "netsrv" from the run folder: the settings file is found
  // there, there is no work directory, and the directories are made in the
  // current directory (not at the root).
  Start({}, "netsrv");
  ASSERT_TRUE(WaitFor("Cfgserver started as: cfg5")) << Output();
  EXPECT_TRUE(IsFolderSoon("notes"));
  EXPECT_FALSE(Ended());
}

TEST_F(NetsrvProcessTest, BothRolesLetTheCfgServerLogInToItsOwnNetserver) {
  int port = FreePort();
  ASSERT_NE(port, 0);
  std::string p = std::to_string(port);
  WriteFile("netsrv.ini", "net_server on\nname plant6\nport " + p +
                              "\ncfg_server on\nnumber 4\npassword c4-pass\n"
                              "server1 localhost:" +
                              p + " timeserver\n");
  WriteFile(
      "netsrv.xml",
      "<NodeConfig><Cfg login=\"cfg4\" pass=\"c4-pass\"/></NodeConfig>\n");
  Start({});
  // The node library runs inside the server's loop: its login reaches the
  // netserver of the same process and is admitted.
  ASSERT_TRUE(WaitFor("cfg4: connected to plant6")) << Output();
  EXPECT_EQ(InOrder({"Bind on port: " + p, "Cfgserver started as: cfg4",
                     "Registered: cfg4 from 127.0.0.1"}),
            -1)
      << Output();
  EXPECT_EQ(Output().find("c4-pass"), std::string::npos) << Output();
  EXPECT_FALSE(Ended());
}

}  // namespace

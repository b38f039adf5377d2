// ServerMain called in the test's own process, on the paths that end before
// the main loop: it returns its status instead of ending the process.
#include "programs/server_main.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "tests/support/temp_folder.h"

namespace qv {
namespace {

class ServerMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Make());
    dir_ = folder_.Path();
  }
  void TearDown() override {
    SetProcessLogger(nullptr);
    folder_.Remove();
  }

  // Runs ServerMain as the program dir_/netsrv with `args`; returns its
  // status, with what reached standard error in stderr_.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), dir_ + "/netsrv");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    int status = ServerMain(static_cast<int>(args.size()), argv.data());
    stderr_ = testing::internal::GetCapturedStderr();
    return status;
  }

  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const std::string& name) const {
    struct stat st;
    return stat((dir_ + "/" + name).c_str(), &st) == 0;
  }

  qv::test::TempFolder folder_;
  std::string dir_;
  std::string stderr_;
};

TEST_F(ServerMainTest, WithoutSettingsItEndsWithoutAName) {
  EXPECT_EQ(Run({"-l" + dir_ + "/srv.log"}), kExitFailedStart);
  std::string log = Read("srv.log");
  std::size_t started = log.find(" [info]:  === Started === \n");
  std::size_t missing = log.find("?Can't open: " + dir_ + "/netsrv.ini\n");
  std::size_t noName = log.find("[error]: Netserver: no name given!\n");
  ASSERT_NE(started, std::string::npos) << log;
  ASSERT_NE(missing, std::string::npos) << log;
  ASSERT_NE(noName, std::string::npos) << log;
  EXPECT_LT(started, missing);
  EXPECT_LT(missing, noName);
  EXPECT_EQ(stderr_, "");
}

TEST_F(ServerMainTest, UsageEndsBeforeAnythingIsLogged) {
  // Asked for, the usage is a success; after an unknown argument it is a
  // command-line error.
  const struct {
    const char* arg;
    int status;
  } cases[] = {{"-h", kExitDone}, {"-x", kExitUsage}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(Run({"-l" + dir_ + "/srv.log", c.arg}), c.status);
    EXPECT_NE(stderr_.find("Usage: " + dir_ + "/netsrv [-d +v]"),
              std::string::npos)
        << stderr_;
    EXPECT_FALSE(Exists("srv.log"));
  }
}

TEST_F(ServerMainTest, SettingsFileMayBeNamedOnTheCommandLine) {
  // A name longer than the derived one is taken whole.
  std::string other = "settings-of-the-plant-server-with-a-long-name.ini";
  std::ofstream(dir_ + "/" + other) << "net_server on\nname plant5\n";
  // The registry beside the program is missing: the program ends.
  EXPECT_EQ(Run({"-I" + dir_ + "/" + other, "-l" + dir_ + "/srv.log"}),
            kExitFailedStart);
  std::string log = Read("srv.log");
  EXPECT_EQ(log.find("Can't open"), std::string::npos) << log;
  EXPECT_NE(log.find("xml error: " + dir_ + "/netsrv.xml"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Netserver started as"), std::string::npos) << log;
  EXPECT_EQ(log.find("no name given"), std::string::npos) << log;
}

TEST_F(ServerMainTest, PortOutsideTheRangeIsNotBound) {
  std::ofstream(dir_ + "/netsrv.xml")
      << "<NodeConfig><Abonent login=\"a\" pass=\"b\"/></NodeConfig>\n";
  for (const char* port : {"70000", "-1"}) {
    SCOPED_TRACE(port);
    std::ofstream(dir_ + "/netsrv.ini")
        << "net_server on\nname plant7\nport " << port << "\n";
    EXPECT_EQ(Run({"-l" + dir_ + "/srv.log"}), kExitFailedStart);
    std::string expected =
        "[error]: Can't bind on port: " +
        std::to_string(static_cast<unsigned>(std::stoi(port))) +
        ": not a port number\n";
    EXPECT_NE(Read("srv.log").find(expected), std::string::npos)
        << Read("srv.log");
    EXPECT_EQ(Read("srv.log").find("Bind on port"), std::string::npos);
  }
}

TEST_F(ServerMainTest, DaemonWithoutLogFileLogsNothing) {
  EXPECT_EQ(Run({"-d"}), kExitFailedStart);
  EXPECT_EQ(stderr_.find("no name given"), std::string::npos) << stderr_;
  EXPECT_EQ(ProcessLogger(), nullptr);
}

}  // namespace
}  // namespace qv

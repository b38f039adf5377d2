// `cmake --install` of this build into a temporary prefix, then the example
// program of examples/consumer built against what was installed (with the
// CMake package and with pkg-config) exchanging a message through the
// installed server program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/run_folder.h"

namespace {

namespace fs = std::filesystem;
using qv::test::Child;

// Milliseconds, so 30 s for each child process waited for; the commands run through Shell have no
// such limit.
constexpr int kRunMs = 30000;

// The login and password here must match what the consumer is started with below, and the login is
// also the sender its output is checked for.
const char* kRegistry =
    "<NodeConfig>\n"
    "  <Abonent login=\"pump1\" pass=\"pump1-secret\"/>\n"
    "</NodeConfig>\n";

// Keeps blanks and `$` in a path literal for the shell; the text must not hold a single quote
// itself, which would end the quoting early.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Installs once for the whole suite, since both tests only need the same installed tree. The
// outcome is kept in installed_, and each test asserts it first, so a failed installation is
// reported with its log instead of as a row of missing files.
class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new qv::test::TempFolder();
    // The folder must exist by now: Shell puts its log there and dereferences prefix_ unchecked.
    installed_ =
        Shell(std::string(QV_CMAKE_COMMAND) + " --install " +
              Quote(QV_BUILD_DIR) + " --prefix " + Quote(prefix_->Path()));
  }
  static void TearDownTestSuite() {
    // The folder's destructor removes the installed tree and whatever the tests built in it.
    delete prefix_;
    prefix_ = nullptr;
  }

  // Runs a shell command with its output in the prefix's "shell.log";
  // true when it succeeds.
  static bool Shell(const std::string& command) {
    std::string log = *prefix_ / "shell.log";
    // Zero means that the shell ran and the command exited with 0; a shell that could not be
    // started counts as a failure too.
    return std::system((command + " >" + Quote(log) + " 2>&1").c_str()) == 0;
  }
  static std::string ShellLog() {
    return qv::test::ReadFile(*prefix_ / "shell.log");
  }
  static std::string Installed(const std::string& name) {
    return *prefix_ / name;
  }

  // Owned by the suite: set in SetUpTestSuite, null again after TearDownTestSuite.
  static qv::test::TempFolder* prefix_;
  static bool installed_;
};

qv::test::TempFolder* InstallTest::prefix_ = nullptr;
bool InstallTest::installed_ = false;

TEST_F(InstallTest, PrefixHoldsLibraryHeaderPackagesProgramsAndExamples) {
  ASSERT_TRUE(installed_) << ShellLog();
  const std::string lib = QV_INSTALL_LIBDIR;
  for (const std::string& name : std::vector<std::string>{
           lib + "/libqvnode.so.1.0.0", "include/qvnode.h",
           lib + "/pkgconfig/qvnode.pc",
           lib + "/cmake/qvnode/qvnodeConfig.cmake",
           lib + "/cmake/qvnode/qvnodeConfigVersion.cmake",
           lib + "/cmake/qvnode/qvnodeTargets.cmake", "bin/netsrv", "bin/qvctl",
           "share/qvnode/examples/netsrv.ini",
           "share/qvnode/examples/netsrv.xml"}) {
    // EXPECT rather than ASSERT, so one run names every missing file.
    EXPECT_TRUE(fs::is_regular_file(Installed(name))) << name;
  }
  // The soname link and the development link lead to the versioned file.
  EXPECT_EQ(fs::read_symlink(Installed(lib + "/libqvnode.so.1")),
            "libqvnode.so.1.0.0");
  // read_symlink gives the stored target without following it further, so each link of the chain
  // is checked by itself.
  EXPECT_EQ(fs::read_symlink(Installed(lib + "/libqvnode.so")),
            "libqvnode.so.1");
  EXPECT_EQ(qv::test::ReadFile(Installed("include/qvnode.h")),
            qv::test::ReadFile(QV_SOURCE_DIR "/include/qvnode.h"));

  // The installed programs find the installed library.
  Child qvctl;
  ASSERT_TRUE(qvctl.Start(
      {Installed("bin/qvctl"), "--help"},
      {prefix_->Path(), {}, *prefix_ / "qvctl.out", *prefix_ / "qvctl.err"}));
  ASSERT_TRUE(qvctl.WaitForEnd(kRunMs));
  EXPECT_EQ(qvctl.code(), 0) << qvctl.Err();
  // With a start position of 0, rfind can match only at the very beginning of the output.
  EXPECT_EQ(qvctl.Out().rfind("usage: qvctl", 0), 0u);
}

TEST_F(InstallTest, ConsumerBuiltBothWaysExchangesAMessage) {
  ASSERT_TRUE(installed_) << ShellLog();
  const std::string source = QV_SOURCE_DIR "/examples/consumer";
  const std::string flags = QV_CONSUMER_FLAGS;

  // With the CMake package.
  std::string build = *prefix_ / "consumer-build";
  // `&&` starts the build only after a successful configuration; the prefix path lets CMake find
  // the installed package.
  ASSERT_TRUE(Shell(std::string(QV_CMAKE_COMMAND) + " -S " + Quote(source) +
                    " -B " + Quote(build) + " -G " + Quote(QV_GENERATOR) +
                    " -DCMAKE_C_COMPILER=" + Quote(QV_C_COMPILER) +
                    " -DCMAKE_C_FLAGS=" + Quote(flags) +
                    " -DCMAKE_PREFIX_PATH=" + Quote(prefix_->Path()) + " && " +
                    QV_CMAKE_COMMAND + " --build " + Quote(build)))
      << ShellLog();
  std::vector<std::string> programs = {build + "/consumer"};

  // With pkg-config, as a plain compiler command.
  std::string pkgConfig = QV_PKG_CONFIG;
  if (!pkgConfig.empty()) {
    std::string pcPath =
        Installed(std::string(QV_INSTALL_LIBDIR) + "/pkgconfig");
    std::string program = *prefix_ / "consumer-pc";
    // Here the flags stay unquoted so that the shell splits them into separate arguments. The
    // rpath lets the finished program find the shared library in the temporary prefix at run time.
    ASSERT_TRUE(Shell(std::string(QV_C_COMPILER) +
                      " -std=c99 -Wall -Wextra -Werror " + flags + " " +
                      Quote(source + "/consumer.c") + " -o " + Quote(program) +
                      " $(PKG_CONFIG_PATH=" + Quote(pcPath) + " " + pkgConfig +
                      " --cflags --libs qvnode) -Wl,-rpath," +
                      Quote(Installed(QV_INSTALL_LIBDIR))))
        << ShellLog();
    programs.push_back(program);
  }

  // The installed server program, from a run folder of its own.
  qv::test::RunFolder server;
  int port = qv::test::FreePort();
  // One server serves both programs in turn; each has to end before the next logs in with the same
  // login.
  ASSERT_TRUE(server.Serve(kRegistry, "plant1", port, Installed("bin/netsrv")))
      << server.ServerLog();
  for (const std::string& program : programs) {
    Child consumer;
    ASSERT_TRUE(
        consumer.Start({program, "127.0.0.1:" + std::to_string(port), "pump1"},
                       {prefix_->Path(),
                        {{"QV_PASSWORD", "pump1-secret"}},
                        *prefix_ / "consumer.out",
                        *prefix_ / "consumer.err"}));
    ASSERT_TRUE(consumer.WaitForEnd(kRunMs)) << program;
    EXPECT_EQ(consumer.code(), 0) << program << "\n" << consumer.Err();
    // Two separate searches, because the text between the sender's `#` and the message is left
    // open.
    EXPECT_NE(consumer.Out().find("consumer: received from pump1#"),
              std::string::npos)
        << consumer.Out();
    EXPECT_NE(consumer.Out().find(": hello from the consumer\n"),
              std::string::npos);
  }
  // Comes last so that the CMake-built program has been fully checked before the test is marked as
  // skipped.
  if (pkgConfig.empty()) GTEST_SKIP() << "no pkg-config: built with CMake only";
}

}  // namespace

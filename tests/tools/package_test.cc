// The Debian package of this build: `cpack -G DEB` into a temporary folder,
// unpacked there with `dpkg-deb -x` (never installed on the machine); its
// netsrv started from a run folder answers its qvctl.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_folder.h"

namespace {

namespace fs = std::filesystem;
using qv::test::Child;

constexpr int kRunMs = 30000;
constexpr unsigned kAlarmSeconds = 120;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

class PackageTest : public ::testing::Test {
 protected:
  // Runs a shell command with its output in "shell.log"; true on success.
  bool Shell(const std::string& command) {
    return std::system((command + " >" + Quote(work_ / "shell.log") + " 2>&1")
                           .c_str()) == 0;
  }
  std::string ShellLog() const {
    return qv::test::ReadFile(work_ / "shell.log");
  }
  // Packs the build and unpacks the package into "root"; its path.
  std::string PackAndUnpack() {
    if (!Shell(std::string(QV_CPACK_COMMAND) + " -G DEB -B " +
               Quote(work_.Path()) + " --config " +
               Quote(QV_BUILD_DIR "/CPackConfig.cmake")))
      return "";
    for (const auto& entry : fs::directory_iterator(work_.Path())) {
      if (entry.path().extension() != ".deb") continue;
      package_ = entry.path();
      if (Shell(std::string(QV_DPKG_DEB) + " -x " + Quote(package_) + " " +
                Quote(work_ / "root")))
        return work_ / "root";
    }
    return "";
  }

  qv::test::TempFolder work_;
  std::string package_;
};

TEST_F(PackageTest, UnpackedProgramsRunFromARunFolder) {
  if (std::string(QV_DPKG_DEB).empty()) GTEST_SKIP() << "no dpkg-deb";
  const std::string root = PackAndUnpack();
  ASSERT_FALSE(root.empty()) << ShellLog();

  const std::string usr = root + "/usr";
  for (const std::string& name : std::vector<std::string>{
           "lib/libqvnode.so.1.0.0", "include/qvnode.h",
           "lib/pkgconfig/qvnode.pc", "lib/cmake/qvnode/qvnodeConfig.cmake",
           "lib/cmake/qvnode/qvnodeTargets.cmake", "bin/netsrv", "bin/qvctl",
           "lib/systemd/system/qvnode-netsrv.service",
           "share/qvnode/examples/netsrv.ini",
           "share/qvnode/examples/netsrv.xml"}) {
    EXPECT_TRUE(fs::is_regular_file(usr + "/" + name)) << name;
  }
  // The library goes by its soname.
  EXPECT_EQ(fs::read_symlink(usr + "/lib/libqvnode.so.1"),
            "libqvnode.so.1.0.0");
  ASSERT_TRUE(Shell(std::string(QV_DPKG_DEB) + " -f " + Quote(package_) +
                    " Package Depends"))
      << ShellLog();
  EXPECT_NE(ShellLog().find("Package: qvnode"), std::string::npos)
      << ShellLog();
  EXPECT_NE(ShellLog().find("libtinyxml2"), std::string::npos) << ShellLog();
  EXPECT_NE(ShellLog().find("libssl3"), std::string::npos) << ShellLog();

  // A run folder as the service's: the link to the program beside the
  // example registry.
  qv::test::RunFolder run;
  ASSERT_TRUE(run.Create(usr + "/bin/netsrv"));
  run.Write("netsrv.xml",
            qv::test::ReadFile(usr + "/share/qvnode/examples/netsrv.xml"));
  ASSERT_TRUE(run.StartServer("plant1", kAlarmSeconds)) << run.failure();

  // The example registry's operator's desk asks who is there.
  Child& qvctl =
      run.Start("qvctl",
                {usr + "/bin/qvctl", "-s",
                 "127.0.0.1:" + std::to_string(run.port()), "who"},
                {run.dir(),
                 {{"QV_LOGIN", "op1"}, {"QV_PASSWORD", "op1-secret"}},
                 run.Path("qvctl.out"),
                 run.Path("qvctl.err")});
  ASSERT_TRUE(qvctl.WaitForEnd(kRunMs));
  EXPECT_EQ(qvctl.code(), 0) << qvctl.Err() << run.ServerLog();
  EXPECT_EQ(qvctl.Out().rfind("Ok who", 0), 0u) << qvctl.Out();
  EXPECT_NE(qvctl.Out().find("plant1: op1"), std::string::npos) << qvctl.Out();

  // The unit passes systemd's own check once its run folder is this one
  // (its manual page is not installed on this machine, so not named).
  const std::string verify = QV_SYSTEMD_ANALYZE;
  if (!verify.empty()) {
    std::string unit =
        qv::test::ReadFile(usr + "/lib/systemd/system/qvnode-netsrv.service");
    for (std::size_t at;
         (at = unit.find("/var/lib/qvnode")) != std::string::npos;)
      unit.replace(at, std::strlen("/var/lib/qvnode"), run.dir());
    unit.erase(unit.find("Documentation="),
               unit.find('\n', unit.find("Documentation=")) -
                   unit.find("Documentation=") + 1);
    qv::test::WriteFile(work_ / "qvnode-netsrv.service", unit);
    EXPECT_TRUE(
        Shell(verify + " verify " + Quote(work_ / "qvnode-netsrv.service")))
        << ShellLog();
    EXPECT_EQ(ShellLog(), "");
  }

  // Stopped as the unit stops it.
  run.serverProcess().Signal(SIGTERM);
  ASSERT_TRUE(run.serverProcess().WaitForEnd(kRunMs));
  EXPECT_EQ(run.serverProcess().code(), 0) << run.ServerLog();
}

}  // namespace

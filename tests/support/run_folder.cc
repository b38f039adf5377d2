// Fork, exec and waitpid are used directly: these are tests of whole
// programs, and each child is ended only by its own pid.
#include "tests/support/run_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/udp.h"

namespace qv::test {

void SleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

int FreePort() {
  qv::UdpSocket s = qv::UdpOpen();
  if (s == qv::kNoUdpSocket) return 0;
  int port = 0;
  if (qv::UdpBind(s, 0, 0)) {
    uint16_t net = qv::UdpLocalPort(s);
    port = (net & 0xFF) << 8 | net >> 8;
  }
  qv::UdpClose(s);
  return port;
}

int Count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (auto at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + 1))
    ++n;
  return n;
}

void EndProcess(pid_t pid, int ms) {
  if (pid <= 0) return;
  int status = 0;
  for (int waited = 0; waited < ms; waited += kPollMs) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || r < 0) return;
    SleepMs(kPollMs);
  }
  kill(pid, SIGTERM);
  for (int waited = 0; waited < 2000; waited += kPollMs) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || r < 0) return;
    SleepMs(kPollMs);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

namespace {

void RedirectOutput(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
}

}  // namespace

pid_t StartProcess(const std::vector<std::string>& args,
                   const std::string& outPath, const std::string& workDir,
                   unsigned alarmSeconds) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    RedirectOutput(outPath);
    alarm(alarmSeconds);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

RunFolder::~RunFolder() { Remove(); }

bool RunFolder::Create(const std::string& program) {
  char pattern[] = "/tmp/qvXXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  dir_ = pattern;
  const std::string target = program.empty() ? QV_NETSRV_PATH : program;
  return symlink(target.c_str(), Path("netsrv").c_str()) == 0;
}

void RunFolder::Remove() {
  StopServer();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
  dir_.clear();
}

std::string RunFolder::Read(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void RunFolder::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(Path(name), std::ios::binary) << bytes;
}

bool RunFolder::WaitFor(const std::string& name, const std::string& text,
                        int ms) const {
  for (int waited = 0; waited < ms; waited += kPollMs) {
    if (Read(name).find(text) != std::string::npos) return true;
    SleepMs(kPollMs);
  }
  return false;
}

bool RunFolder::StartServer(const std::string& name, unsigned alarmSeconds,
                            const std::string& extraIni) {
  failure_.clear();
  port_ = FreePort();
  if (port_ == 0) {
    failure_ = "no free port";
    return false;
  }
  Write("netsrv.ini", "net_server on\nname " + name + "\nport " +
                          std::to_string(port_) + "\n" + extraIni);
  server_ = StartProcess({Path("netsrv"), "-l" + Path("srv.log")},
                         Path("srv.err"), dir_, alarmSeconds);
  if (server_ < 0) {
    failure_ = "fork failed";
    return false;
  }
  if (!WaitFor("srv.log", "Bind on port: " + std::to_string(port_))) {
    failure_ = Read("srv.log") + Read("srv.err");
    return false;
  }
  return true;
}

void RunFolder::StopServer() {
  if (server_ > 0) EndProcess(server_, 0);
  server_ = -1;
}

}  // namespace qv::test

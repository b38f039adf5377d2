// Fork, exec and waitpid are used directly: these are tests of whole
// programs, and each child is ended only by its own pid.
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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
    // The port comes in network byte order. On a little-endian machine 8080 (0x1F90) reads as
    // 0x901F, and swapping the bytes restores it.
    port = (net & 0xFF) << 8 | net >> 8;
  }
  // Closed before the return so that the program under test can bind the port itself.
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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
  for (int waited = 0; waited < ms; waited += kPollMs) {
    if (done()) return true;
    SleepMs(kPollMs);
  }
  // One last look after the final sleep; it is also the single check made when `ms` is 0.
  return done();
}

bool WaitForText(const std::string& path, const std::string& text, int ms,
                 Child* writer) {
  // Looked at again after the wait, because the wait may have ended through the writer's end, and
  // the writer may have written the text just before that.
  auto holds = [&] { return ReadFile(path).find(text) != std::string::npos; };
  return WaitUntil(
             [&] { return holds() || (writer != nullptr && writer->Ended()); },
             ms) &&
         holds();
}

namespace {

// Opens `path` as descriptor `fd` of the child; false when it cannot.
bool Redirect(const std::string& path, int fd, int flags) {
  if (path.empty()) return true;
  int opened = open(path.c_str(), flags, 0644);
  if (opened < 0) return false;
  dup2(opened, fd);
  close(opened);
  return true;
}

}  // namespace

bool Child::Start(const std::vector<std::string>& args,
                  const Options& options) {
  if (args.empty()) return false;
  // A former child is ended first, so one object never holds two pids.
  Stop();
  options_ = options;
  status_ = 0;
  code_ = -1;
  // Everything the child needs is made before the fork.
  std::vector<std::string> copy = args;
  // The pointers lead into the strings of `copy`, which must stay unchanged until execv; execv
  // needs the closing null.
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const std::string program =
      options.program.empty() ? args[0] : options.program;
  const int writeFlags = O_WRONLY | O_CREAT | O_TRUNC;
  pid_ = fork();
  if (pid_ < 0) {
    // Back to 0, the mark for no child; kill with -1 would signal every process it may reach.
    pid_ = 0;
    return false;
  }
  if (pid_ == 0) {
    // Failures in the child leave through _exit, which neither flushes the stdio buffers copied
    // from the test nor runs its exit handlers.
    if (!Redirect(options.in, 0, O_RDONLY) ||
        !Redirect(options.out, 1, writeFlags))
      _exit(126);
    if (options.err == options.out) {
      // Sharing one open file gives both streams a common offset, so neither overwrites the
      // other's text.
      if (!options.out.empty()) dup2(1, 2);
    } else if (!Redirect(options.err, 2, writeFlags)) {
      _exit(126);
    }
    if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(126);
    for (const auto& kv : options.env) {
      if (kv.second.empty())
        unsetenv(kv.first.c_str());
      else
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
    }
    // A pending alarm survives execv, so the limit holds in the started program.
    if (options.alarmSeconds > 0) alarm(options.alarmSeconds);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return true;
}

bool Child::Ended() {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return false;
  // Once reaped, the pid may be given to another process, so it is forgotten here and later
  // signals cannot hit a stranger.
  pid_ = 0;
  if (r > 0) {
    status_ = status;
    // A child ended by SIGTERM (15) gets code 143.
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return true;
}

bool Child::WaitForEnd(int ms) {
  return WaitUntil([this] { return Ended(); }, ms);
}

void Child::Stop() {
  if (Ended()) return;
  kill(pid_, SIGTERM);
  if (WaitForEnd(5000)) return;
  kill(pid_, SIGKILL);
  int status = 0;
  // Blocks until the killed child is reaped, so that no zombie stays behind.
  waitpid(pid_, &status, 0);
  pid_ = 0;
  status_ = status;
  code_ = 128 + SIGKILL;
}

void Child::Signal(int signal) {
  if (!Ended()) kill(pid_, signal);
}

void Child::EndWithin(int ms) {
  WaitForEnd(ms);
  Stop();
}

}  // namespace qv::test

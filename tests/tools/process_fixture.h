// Helpers of the end-to-end tests of qvctl and of the installed library: a
// temporary folder, a free UDP port, the real server program started from a
// run folder, and child programs run with their output in files.  Every
// process is ended by its pid, every wait is bounded.  Single-threaded.
#ifndef QV_TESTS_TOOLS_PROCESS_FIXTURE_H
#define QV_TESTS_TOOLS_PROCESS_FIXTURE_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_folder.h"

namespace qvtest {

constexpr int kPollMs = 20;

// A folder made with mkdtemp("/tmp/qvXXXXXX") (its path has no '.'),
// removed with everything in it on destruction.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/qvXXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

using qv::test::FreePort;

// A child program with its standard output and error in files and its
// standard input from a file (or /dev/null).  Ended by its pid on
// destruction if it still runs.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Stop(); }

  // Starts `argv` in `dir` with `env` added to the environment (a pair
  // with an empty value removes that variable).
  bool Start(const std::vector<std::string>& argv, const std::string& dir,
             const std::vector<std::pair<std::string, std::string>>& env,
             const std::string& out, const std::string& err,
             const std::string& in = "/dev/null") {
    out_ = out;
    err_ = err;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      int i = open(in.c_str(), O_RDONLY);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (i < 0 || o < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(126);
      dup2(i, 0);
      dup2(o, 1);
      dup2(e, 2);
      for (const auto& kv : env) {
        if (kv.second.empty()) {
          unsetenv(kv.first.c_str());
        } else {
          setenv(kv.first.c_str(), kv.second.c_str(), 1);
        }
      }
      std::vector<std::string> copy = argv;
      std::vector<char*> args;
      for (std::string& a : copy) args.push_back(&a[0]);
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    return true;
  }

  // True once the child has ended; its exit code is then in code().
  bool Ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    return false;
  }

  // Waits up to `ms` for the end; false when it still runs.
  bool WaitForEnd(int ms) {
    for (int waited = 0; waited < ms; waited += kPollMs) {
      if (Ended()) return true;
      usleep(kPollMs * 1000);
    }
    return Ended();
  }

  // Waits up to `ms` until its standard error holds `text`.
  bool WaitForError(const std::string& text, int ms) {
    for (int waited = 0; waited < ms; waited += kPollMs) {
      if (Err().find(text) != std::string::npos) return true;
      if (Ended()) break;
      usleep(kPollMs * 1000);
    }
    return Err().find(text) != std::string::npos;
  }

  // Ends the child by its pid: first asked, then forced.
  void Stop() {
    if (Ended()) return;
    kill(pid_, SIGTERM);
    if (WaitForEnd(5000)) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
    code_ = 128 + SIGKILL;
  }

  void Interrupt() {
    if (pid_ > 0) kill(pid_, SIGINT);
  }

  int code() const { return code_; }
  std::string Out() const { return ReadFile(out_); }
  std::string Err() const { return ReadFile(err_); }

 private:
  pid_t pid_ = 0;
  int code_ = -1;
  std::string out_, err_;
};

// The real server program in a run folder: a link to the program beside
// netsrv.ini and netsrv.xml, with the log in the folder's "server.log".
class Server {
 public:
  // Writes the settings (netserver `name` on `port`, no cfgserver) and
  // `registry`, and starts the program at `program`.  True once it has
  // bound its port.
  bool Start(const std::string& program, const std::string& registry, int port,
             const std::string& name = "plant1") {
    if (port == 0 || !dir_.Create(program)) return false;
    dir_.Write("netsrv.ini", "net_server on\nname " + name + "\nport " +
                                 std::to_string(port) + "\n");
    dir_.Write("netsrv.xml", registry);
    if (!child_.Start({dir_.Path("netsrv")}, dir_.dir(), {},
                      dir_.Path("server.out"), dir_.Path("server.log"))) {
      return false;
    }
    return child_.WaitForError("Bind on port: " + std::to_string(port), 10000);
  }
  std::string Log() const { return child_.Err(); }
  const qv::test::RunFolder& dir() const { return dir_; }
  bool Running() { return !child_.Ended(); }

 private:
  qv::test::RunFolder dir_;
  Child child_;
};

}  // namespace qvtest

#endif  // QV_TESTS_TOOLS_PROCESS_FIXTURE_H

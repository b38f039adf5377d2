// Child programs for the tests that run whole programs: started with fork
// and exec, their output in files, ended only by their own pid; bounded
// waits for a text in a file; free ports on 127.0.0.1.  One test thread at
// a time.
#ifndef QV_TESTS_SUPPORT_PROCESS_H
#define QV_TESTS_SUPPORT_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

// Poll step and default bound of every wait below.
constexpr int kPollMs = 20;
constexpr int kWaitMs = 15000;

void SleepMs(int ms);

// A UDP port on 127.0.0.1 free at the time of the call (bound to port 0 and
// read back), or 0 when none could be had.
int FreePort();

// How many times `piece` stands in `text` (overlaps counted).
int Count(const std::string& text, const std::string& piece);

// The whole content of a file ("" when absent); writes (replaces) a file.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// Polls `done` every kPollMs for at most `ms`; true once it holds.
bool WaitUntil(const std::function<bool()>& done, int ms = kWaitMs);

class Child;

// Waits at most `ms` until the file at `path` holds `text`.  With a
// `writer`, the wait also ends when that program has ended (its last words
// are still looked at).
bool WaitForText(const std::string& path, const std::string& text,
                 int ms = kWaitMs, Child* writer = nullptr);

// One child program.  Ended by its pid on destruction if it still runs.
class Child {
 public:
  // Made from a braced list: {dir, env, out, err, in}.
  struct Options {
    Options(std::string dir = "",
            std::vector<std::pair<std::string, std::string>> env = {},
            std::string out = "", std::string err = "",
            std::string in = "/dev/null")
        : dir(std::move(dir)),
          env(std::move(env)),
          out(std::move(out)),
          err(std::move(err)),
          in(std::move(in)) {}
    // Folder it runs in ("" for the test's own).
    std::string dir;
    // Added to its environment; a pair with an empty value removes the
    // variable.
    std::vector<std::pair<std::string, std::string>> env;
    // Where its standard output and error go ("" leaves them as they are);
    // one file may take both.
    std::string out, err;
    std::string in;
    // Ends it by an alarm after so many seconds (0: none).
    unsigned alarmSeconds = 0;
    // The program to run when it is not args[0] (args[0] is then only the
    // name it is given).
    std::string program;
  };

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Stop(); }

  // Starts `args` (args[0] the program's path); false when fork failed.
  bool Start(const std::vector<std::string>& args, const Options& options);

  // True once the child has ended (or never started); its wait status is
  // then in status(), its exit code (128 + signal when it was killed) in
  // code().
  bool Ended();
  // Waits up to `ms` for the end; false when it still runs.
  bool WaitForEnd(int ms);
  // Ends the child by its pid: first asked (SIGTERM, 5 s), then forced.
  void Stop();
  // Sends `signal` to it while it runs.
  void Signal(int signal);
  // Waits up to `ms` until its standard error holds `text`, or it ends.
  bool WaitForError(const std::string& text, int ms) {
    return WaitForText(options_.err, text, ms, this);
  }
  // Waits up to `ms` for it to end by itself, then Stop().
  void EndWithin(int ms);

  pid_t pid() const { return pid_; }
  int status() const { return status_; }
  int code() const { return code_; }
  std::string Out() const { return ReadFile(options_.out); }
  std::string Err() const { return ReadFile(options_.err); }

 private:
  pid_t pid_ = 0;
  int status_ = 0;
  int code_ = -1;
  Options options_;
};

}  // namespace qv::test

#endif  // QV_TESTS_SUPPORT_PROCESS_H

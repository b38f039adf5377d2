// Shared fixture code for the tests that run the real server program: a
// temporary run folder (mkdtemp under /tmp, a link to netsrv beside its
// netsrv.ini and netsrv.xml), a free port, processes started from it and
// ended by their id, and bounded waits for lines in their output files.
// Used by the test programs of several folders; one test thread at a time.
#pragma once

#include <sys/types.h>

#include <string>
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

// Waits up to `ms` for the child `pid` to end by itself; then sends SIGTERM,
// waits up to 2 s more, and finally SIGKILL.  Reaps the child.  A pid <= 0
// is ignored.
void EndProcess(pid_t pid, int ms);

// Forks and runs `args` (args[0] is the program path) with its standard
// output and error going to `outPath`, in folder `workDir` (when not empty),
// ended by an alarm after `alarmSeconds`.  Returns the child's pid, -1 when
// the fork failed.
pid_t StartProcess(const std::vector<std::string>& args,
                   const std::string& outPath, const std::string& workDir,
                   unsigned alarmSeconds);

// A temporary run folder for netsrv.  Create() makes it and the link to the
// server program; the destructor stops the server and removes the folder.
class RunFolder {
 public:
  RunFolder() = default;
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder();

  // Makes the folder and the link "netsrv" in it, to `program` (the
  // server program of this build when empty).  False on failure.
  bool Create(const std::string& program = "");
  // Stops the server and removes the folder with all it holds.
  void Remove();

  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The whole content of a file of the folder ("" when absent).
  std::string Read(const std::string& name) const;
  // Writes (replaces) a file of the folder.
  void Write(const std::string& name, const std::string& bytes) const;
  // Waits, at most `ms`, until file `name` holds `text`.
  bool WaitFor(const std::string& name, const std::string& text,
               int ms = kWaitMs) const;

  // Picks a free port, writes netsrv.ini ("net_server on", the server's
  // name, the port, then `extraIni`), starts netsrv in the folder with its
  // log in srv.log (its output in srv.err) and waits for "Bind on port: N".
  // False when any step failed; the reason is in failure().
  bool StartServer(const std::string& name, unsigned alarmSeconds,
                   const std::string& extraIni = "");
  // Ends the server (if running) by its id.
  void StopServer();

  int port() const { return port_; }
  pid_t server() const { return server_; }
  const std::string& failure() const { return failure_; }

 private:
  std::string dir_;
  std::string failure_;
  int port_ = 0;
  pid_t server_ = -1;
};

}  // namespace qv::test

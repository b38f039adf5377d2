// The one fixture of the tests that run whole programs: a temporary run
// folder with a link to the server program (its file names derive from its
// path), the server started from it on a free port, the scripted node
// program and other programs started by name, each ended by its pid when
// the test or the folder ends, and bounded waits for lines in their files.
// Used by the test programs of several folders; one test thread at a time.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace qv::test {

// The path of the scripted node program (tests/support/scripted_node.c).
std::string ScriptedNodePath();

// One run of the scripted node program: its command line but for the
// program's path.  `servers` is a port on 127.0.0.1 or a list of
// "address:port" (see scripted_node.c).
struct NodeRun {
  std::string login, password, servers, hostId = "1";
  int seconds = 0;
  std::vector<std::string> actions;
  // Its alarm ends it after so many seconds; 0 for 60 s after `seconds`.
  unsigned alarmSeconds = 0;
};

class RunFolder {
 public:
  RunFolder() = default;
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder();

  // Makes the folder and the link "netsrv" in it, to `program` (the
  // server program of this build when empty).  False on failure.
  bool Create(const std::string& program = "");
  // Ends every process started here and removes the folder.
  void Remove();

  const std::string& dir() const { return folder_.Path(); }
  std::string Path(const std::string& name) const { return folder_ / name; }

  // The whole content of a file of the folder ("" when absent).
  std::string Read(const std::string& name) const;
  // Writes (replaces) a file of the folder.
  void Write(const std::string& name, const std::string& bytes) const;
  // Waits, at most `ms`, until file `name` holds `text` (see WaitForText).
  bool WaitFor(const std::string& name, const std::string& text,
               int ms = kWaitMs, Child* writer = nullptr) const;

  // Writes netsrv.ini ("net_server on", the server's name, the port, then
  // `extraIni`), starts netsrv in the folder with `extraArgs`, its log in
  // srv.log (its output in srv.err), and waits for "Bind on port: N".
  // `port` 0 picks a free one.  False when any step failed; the reason is
  // in failure().
  bool StartServer(const std::string& name, unsigned alarmSeconds,
                   const std::string& extraIni = "",
                   const std::vector<std::string>& extraArgs = {},
                   int port = 0);
  // Create(program), the registry as netsrv.xml and StartServer(name) on
  // `port` (0: a free one), ended by an alarm after ten minutes.
  bool Serve(const std::string& registry, const std::string& name = "plant1",
             int port = 0, const std::string& program = "");
  // Ends the server (if running) by its id.
  void StopServer();
  int port() const { return port_; }
  pid_t server() const { return server_.pid(); }
  Child& serverProcess() { return server_; }
  // srv.log and srv.err, one after the other.
  std::string ServerLog() const;
  const std::string& failure() const { return failure_; }

  // Starts `args` under `name` (ending a process of that name first);
  // inside the network namespace `netns` when not empty (through "ip netns
  // exec", which becomes the program, so the pid kept is the program's).
  Child& Start(const std::string& name, std::vector<std::string> args,
               const Child::Options& options, const std::string& netns = "");
  // Starts the scripted node program under `name` in `folder` (a folder of
  // the run folder; "" for the run folder itself), its output in
  // <name>.out.
  Child& StartNode(const std::string& name, const NodeRun& run,
                   const std::string& folder = "",
                   const std::string& netns = "");
  // The process started under `name` (one that never ran when there is
  // none).
  Child& Process(const std::string& name);
  // Ends every process started under a name, by its id.
  void EndAll();

 private:
  TempFolder folder_;
  std::string failure_;
  int port_ = 0;
  Child server_;
  std::map<std::string, std::unique_ptr<Child>> children_;
};

}  // namespace qv::test

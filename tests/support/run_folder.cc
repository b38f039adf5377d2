/*
 * Runs whole programs out of one temporary folder and ends them with it. Serve chains the set-up:
 * Create makes the link, the registry is written, and StartServer writes the settings, starts the
 * server and waits for its port line in the log. Other programs live in a map by name, which
 * Start, StartNode and Process share. Create must come before a server start, as the server is run
 * through the link.
 */
#include "tests/support/run_folder.h"

#include <unistd.h>

namespace qv::test {

std::string ScriptedNodePath() { return QV_SCRIPTED_NODE_PATH; }

RunFolder::~RunFolder() { Remove(); }

bool RunFolder::Create(const std::string& program) {
  if (dir().empty()) return false;
  const std::string target = program.empty() ? QV_NETSRV_PATH : program;
  // symlink fails when the name exists, so a second Create in the same folder returns false. It
  // does not check that the target exists.
  return symlink(target.c_str(), Path("netsrv").c_str()) == 0;
}

void RunFolder::Remove() {
  // The processes end before the folder goes, since they run in it and write their files there;
  // the named ones go before the server.
  EndAll();
  StopServer();
  folder_.Remove();
}

std::string RunFolder::Read(const std::string& name) const {
  return ReadFile(Path(name));
}

void RunFolder::Write(const std::string& name, const std::string& bytes) const {
  WriteFile(Path(name), bytes);
}

bool RunFolder::WaitFor(const std::string& name, const std::string& text,
                        int ms, Child* writer) const {
  return WaitForText(Path(name), text, ms, writer);
}

bool RunFolder::StartServer(const std::string& name, unsigned alarmSeconds,
                            const std::string& extraIni,
                            const std::vector<std::string>& extraArgs,
                            int port) {
  failure_.clear();
  port_ = port != 0 ? port : FreePort();
  if (port_ == 0) {
    failure_ = "no free port";
    return false;
  }
  Write("netsrv.ini", "net_server on\nname " + name + "\nport " +
                          std::to_string(port_) + "\n" + extraIni);
  std::vector<std::string> args = {Path("netsrv"), "-l" + Path("srv.log")};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  Child::Options options;
  options.dir = dir();
  options.out = options.err = Path("srv.err");
  options.alarmSeconds = alarmSeconds;
  if (!server_.Start(args, options)) {
    failure_ = "fork failed";
    return false;
  }
  // Passing the server as writer ends the wait as soon as it dies, instead of after the full
  // kWaitMs.
  if (!WaitFor("srv.log", "Bind on port: " + std::to_string(port_), kWaitMs,
               &server_)) {
    // After a timeout the server may still be running; it stays in server_ until StopServer or
    // Remove ends it.
    failure_ = ServerLog();
    return false;
  }
  return true;
}

bool RunFolder::Serve(const std::string& registry, const std::string& name,
                      int port, const std::string& program) {
  if (!Create(program)) {
    failure_ = "no run folder";
    return false;
  }
  Write("netsrv.xml", registry);
  return StartServer(name, 600, "", {}, port);
}

void RunFolder::StopServer() { server_.Stop(); }

std::string RunFolder::ServerLog() const {
  return Read("srv.log") + Read("srv.err");
}

Child& RunFolder::Start(const std::string& name, std::vector<std::string> args,
                        const Child::Options& options,
                        const std::string& netns) {
  if (!netns.empty())
    args.insert(args.begin(), {"/usr/sbin/ip", "netns", "exec", netns});
  std::unique_ptr<Child>& child = children_[name];
  if (child == nullptr) child = std::make_unique<Child>();
  // The result is not passed on: after a failed fork the child counts as ended, with code -1.
  child->Start(args, options);
  return *child;
}

Child& RunFolder::StartNode(const std::string& name, const NodeRun& run,
                            const std::string& folder,
                            const std::string& netns) {
  // The order is the one the command line expects: login, password, servers, host id, seconds,
  // then the actions.
  std::vector<std::string> args = {
      ScriptedNodePath(), run.login,  run.password,
      run.servers,        run.hostId, std::to_string(run.seconds)};
  args.insert(args.end(), run.actions.begin(), run.actions.end());
  Child::Options options;
  options.dir = folder.empty() ? dir() : Path(folder);
  // The output stays in the run folder even when the node runs in `folder`, so Read(name + ".out")
  // finds it.
  options.out = options.err = Path(name + ".out");
  // With `seconds` 5 and no alarm given, the limit is 65 s.
  options.alarmSeconds = run.alarmSeconds != 0
                             ? run.alarmSeconds
                             : static_cast<unsigned>(run.seconds) + 60;
  return Start(name, args, options, netns);
}

Child& RunFolder::Process(const std::string& name) {
  // An unknown name gets an entry here, whose Ended() is true at once. The reference stays valid
  // while other names are added, until EndAll.
  std::unique_ptr<Child>& child = children_[name];
  if (child == nullptr) child = std::make_unique<Child>();
  return *child;
}

void RunFolder::EndAll() {
  // One after the other, so a child that ignores SIGTERM holds up the rest for about 5 s.
  for (auto& [name, child] : children_) child->Stop();
  children_.clear();
}

}  // namespace qv::test

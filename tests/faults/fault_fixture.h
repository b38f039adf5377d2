// Processes for the fault tests: real server programs, each in a folder of
// its own, and scripted node programs, started from a temporary run folder,
// optionally inside a network namespace.  Every process is bounded: the
// nodes stop after the seconds they are given, servers by an alarm; each is
// ended by its id at the end of the test.
#ifndef QV_TESTS_FAULTS_FAULT_FIXTURE_H
#define QV_TESTS_FAULTS_FAULT_FIXTURE_H

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/node_output.h"
#include "tests/support/run_folder.h"

namespace qv::faults {

// Longest life of a server started here, should a test fail to end it.
constexpr unsigned kServerAlarmSeconds = 240;

using qv::test::Count;
using qv::test::FreePort;
using qv::test::NodeRun;

// Registry of the fault tests: a workstation that receives, abonents that
// send and idle.
inline const char* FaultRegistry() {
  return "<NodeConfig>\n"
         "  <Arm login=\"op1\" pass=\"o1\" ctl=\"rw\"/>\n"
         "  <Abonent login=\"pump3\" pass=\"p3\"/>\n"
         "  <Abonent login=\"pump4\" pass=\"p4\"/>\n"
         "</NodeConfig>\n";
}

// Where the message numbers "seq <n>" a receiver was given show faults.
struct Arrivals {
  std::vector<int> order;  // numbers in the order they came
  std::set<int> missing;   // 1..count not seen
  std::set<int> repeated;  // seen more than once
  bool inOrder = true;
};

inline Arrivals ReadArrivals(const std::string& output,
                             const std::string& source, int count) {
  Arrivals a;
  std::map<int, int> seen;
  for (const qv::test::NodeMessage& m :
       qv::test::NodeOutput(output).messages()) {
    if (m.source != source || m.data.rfind("seq ", 0) != 0) continue;
    int n = std::atoi(m.data.c_str() + 4);
    if (!a.order.empty() && n <= a.order.back()) a.inOrder = false;
    a.order.push_back(n);
    ++seen[n];
  }
  for (int n = 1; n <= count; ++n)
    if (seen.count(n) == 0) a.missing.insert(n);
  for (const auto& [n, times] : seen)
    if (times > 1 || n < 1 || n > count) a.repeated.insert(n);
  return a;
}

inline std::string Describe(const std::set<int>& numbers) {
  std::string s;
  int shown = 0;
  for (int n : numbers) {
    if (++shown > 20) return s + " ...";
    s += " " + std::to_string(n);
  }
  return s;
}

class FaultFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_.Create());
    dir_ = run_.dir();
  }
  void TearDown() override { run_.Remove(); }

  // A run folder for one server: the program as a link, its settings (port
  // given) and the registry.
  std::string ServerFolder(const std::string& name, int port) {
    std::string folder = dir_ + "/" + name;
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(QV_NETSRV_PATH, folder + "/netsrv");
    std::ofstream(folder + "/netsrv.xml") << FaultRegistry();
    std::ofstream(folder + "/netsrv.ini")
        << "net_server on\nname " << name << "\nport " << port << "\n";
    return folder;
  }

  // Starts the server of ServerFolder(name); `netns` empty for this host's
  // namespace.  Waits (bounded) for its "Bind on port" line.
  void StartServer(const std::string& name, int port,
                   const std::string& netns = "") {
    std::string folder = ServerFolder(name, port);
    qv::test::Child::Options options;
    options.dir = folder;
    options.out = options.err = folder + "/srv.err";
    options.alarmSeconds = kServerAlarmSeconds;
    run_.Start(name, {folder + "/netsrv", "-l" + folder + "/srv.log"}, options,
               netns);
    ASSERT_TRUE(WaitFor(name + "/srv.log",
                        "Bind on port: " + std::to_string(port), 15000))
        << Read(name + "/srv.log") << Read(name + "/srv.err");
  }

  // Starts the scripted node program; its output goes to <name>.out.
  void StartNode(const std::string& name, const NodeRun& run,
                 const std::string& netns = "") {
    run_.StartNode(name, run, "", netns);
  }

  // Ends every process still running, by its id.
  void EndAll() { run_.EndAll(); }

  void Kill(const std::string& name) {
    run_.Process(name).Signal(SIGKILL);
    run_.Process(name).EndWithin(5000);
  }
  // Waits up to `ms` for a process to end by itself, then ends it by its id.
  void Wait(const std::string& name, int ms) {
    run_.Process(name).EndWithin(ms);
  }

  std::string Read(const std::string& name) const { return run_.Read(name); }
  bool WaitFor(const std::string& name, const std::string& text, int ms) const {
    return run_.WaitFor(name, text, ms);
  }

  std::string dir_;

 private:
  qv::test::RunFolder run_;
};

}  // namespace qv::faults

#endif  // QV_TESTS_FAULTS_FAULT_FIXTURE_H

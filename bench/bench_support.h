// Helpers shared by the whole-system benchmarks: a monotonic clock, files,
// child processes started with a time limit and ended only by their id, the
// CPU time of a process and the machine's UDP receive-buffer drops.  Used by
// the benchmark programs alone, each on its main thread.
#ifndef QV_BENCH_BENCH_SUPPORT_H
#define QV_BENCH_BENCH_SUPPORT_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qvbench {

// Longest life of any process started here, should the run stall.
inline constexpr int kNodeLimitS = 240;
inline constexpr int kWaitMs = 60000;

inline int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

inline void SleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- Processes
// ---------------------------------------------------------------

struct Process {
  pid_t pid = 0;
  std::string out;  // file that receives its standard output
  int status = 0;
  bool ended = false;
};

inline std::vector<Process*> g_started;

// Starts `argv` in `cwd` with stdout to `out` and stderr to `err`.  The
// child carries an alarm so that it ends even if this program dies.
inline Process* Spawn(const std::vector<std::string>& argv,
                      const std::string& cwd, const std::string& out,
                      const std::string& err, int limitS = kNodeLimitS + 60) {
  Process* p = new Process;
  p->out = out;
  p->pid = fork();
  if (p->pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (o >= 0) dup2(o, 1);
    if (e >= 0) dup2(e, 2);
    alarm(static_cast<unsigned>(limitS));
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    std::vector<std::string> copy = argv;
    for (std::string& a : copy) args.push_back(&a[0]);
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  g_started.push_back(p);
  return p;
}

inline bool Ended(Process* p) {
  if (p->ended) return true;
  if (waitpid(p->pid, &p->status, WNOHANG) == p->pid) p->ended = true;
  return p->ended;
}

inline bool WaitEnd(Process* p, int ms) {
  for (int waited = 0; waited < ms; waited += 5) {
    if (Ended(p)) return true;
    SleepMs(5);
  }
  return Ended(p);
}

// Ends a process this program started, by its id: asked, then forced.
inline void Stop(Process* p) {
  if (p->pid <= 0 || Ended(p)) return;
  kill(p->pid, SIGTERM);
  if (WaitEnd(p, 3000)) return;
  kill(p->pid, SIGKILL);
  waitpid(p->pid, &p->status, 0);
  p->ended = true;
}

inline void StopAll() {
  for (Process* p : g_started) Stop(p);
}

// Ends every process started here and forgets their records.
inline void StopAndForgetAll() {
  StopAll();
  for (Process* p : g_started) delete p;
  g_started.clear();
}

// On an interrupt: every process started here is ended by its id.
inline void EndStartedAndQuit(int) {
  for (Process* p : g_started)
    if (p->pid > 0 && !p->ended) kill(p->pid, SIGKILL);
  _exit(3);
}

inline bool WaitText(Process* p, const std::string& text, int ms = kWaitMs) {
  for (int waited = 0; waited < ms; waited += 5) {
    if (ReadFile(p->out).find(text) != std::string::npos) return true;
    if (Ended(p)) return ReadFile(p->out).find(text) != std::string::npos;
    SleepMs(5);
  }
  return false;
}

// The numbers of the "result" line of a node, or empty (with the node's
// output in `why`) when it wrote none.
inline std::vector<long long> Result(Process* p, std::string* why) {
  std::vector<long long> values;
  std::istringstream in(ReadFile(p->out));
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 7, "result ") != 0) continue;
    std::istringstream words(line.substr(7));
    long long v;
    while (words >> v) values.push_back(v);
    return values;
  }
  if (why) *why = ReadFile(p->out);
  return values;
}

// utime + stime of a process in seconds, from /proc/<pid>/stat.
inline double CpuSeconds(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields after the name start at field 3 (state); utime is 14, stime 15.
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

// Datagrams the kernel dropped for want of room in a socket's receive
// buffer, machine-wide (Udp RcvbufErrors of /proc/net/snmp); -1 if unknown.
inline long UdpReceiveDrops() {
  std::istringstream in(ReadFile("/proc/net/snmp"));
  std::string names, values, line;
  while (std::getline(in, line)) {
    if (line.compare(0, 4, "Udp:") != 0) continue;
    if (names.empty()) {
      names = line;
    } else {
      values = line;
      break;
    }
  }
  std::istringstream n(names), v(values);
  std::string name, value;
  while (n >> name && v >> value)
    if (name == "RcvbufErrors") return std::atol(value.c_str());
  return -1;
}

// Datagrams dropped so far on the UDP socket bound to `port` (host order),
// the last column of /proc/net/udp; -1 when no such socket is listed.
inline long SocketDrops(int port) {
  std::istringstream in(ReadFile("/proc/net/udp"));
  std::string line;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port & 0xFFFF);
  std::getline(in, line);  // the head line
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, field, last;
    fields >> slot >> local;
    if (local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0)
      continue;
    while (fields >> field) last = field;
    return std::atol(last.c_str());
  }
  return -1;
}

inline int FreePort() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

}  // namespace qvbench

#endif  // QV_BENCH_BENCH_SUPPORT_H

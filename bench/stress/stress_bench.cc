// The netserver under hostile or broken peers: a receiver frozen while a
// sender floods it, an admitted abonent that sends "attach" in a loop,
// random junk and refused logins from four processes, and a registry of
// 40,000 entries.  Each stage starts the build's netsrv in a run folder of
// its own with bench_node processes on 127.0.0.1, samples the server's
// resident memory every 20 ms and prints what it saw.  `--anchor DIR` runs
// every stage first on DIR/netsrv with DIR/bench/bench_node (an older build
// of the same nodes), so both figures come from the same run.
//
//   qv_stress_bench [--stages frozen,attach,junk,registry] [--anchor DIR]
//                   [--entries N] [--named N] [--rss-cap MB] [--keep]
//
// --entries: the registry's size (40,000); --named: the idle named sessions
// that every "attach" is answered to (100).
//
// The cap (default 2048 MB) stops the stage's attacker when the server's
// resident memory passes it, so that a server without bounds cannot take
// the machine down; a capped figure says so.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "foundation/scramble.h"
#include "message/control_message.h"
#include "message/frame.h"
#include "message/tcontainer.h"
#include "transport/link_format.h"
#include "transport/link_owner.h"
#include "transport/sockets.h"

namespace {

using namespace qvbench;

struct Options {
  std::string stages = "frozen,attach,junk,registry";
  std::string anchor;  // build folder of the anchor, or empty
  long entries = 40000;
  int named = 100;  // idle named sessions of the "attach" stage
  long rssCapKb = 2048L * 1024;
  bool keep = false;
  bool Has(const char* stage) const {
    return ("," + stages + ",").find(std::string(",") + stage + ",") !=
           std::string::npos;
  }
};

// The programs of one side: the server and the node program.
struct Build {
  std::string label;
  std::string netsrv;
  std::string node;
};

long RssKb(pid_t pid) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Samples a process's resident memory every 20 ms on a thread of its own;
// the peak since the last Reset, and a flag once the cap was passed.
class RssWatch {
 public:
  RssWatch(pid_t pid, long capKb) : pid_(pid), capKb_(capKb) {
    thread_ = std::thread([this] {
      while (!stop_) {
        long kb = RssKb(pid_);
        if (kb > 0) {
          last_ = kb;
          if (kb > peak_) peak_ = kb;
          if (kb > capKb_) capped_ = true;
        }
        SleepMs(20);
      }
    });
  }
  ~RssWatch() {
    stop_ = true;
    thread_.join();
  }
  void Reset() { peak_ = RssKb(pid_); }
  long Peak() const { return peak_; }
  long Now() const { return RssKb(pid_); }
  bool Capped() const { return capped_; }

 private:
  pid_t pid_;
  long capKb_;
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::atomic<long> last_{0};
  std::atomic<bool> capped_{false};
  std::thread thread_;
};

struct Run {
  std::string dir;
  const Build* build = nullptr;
  int port = 0;
  Process* server = nullptr;
  int64_t startNs = 0;  // when the server program was started
  int64_t boundNs = 0;  // when its log said "Bind on port"
};

// Makes a run folder with the registry `xml` and starts the server.
bool StartServer(Run& run, const Build& build, const std::string& xml) {
  char pattern[] = "/tmp/qvXXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  run.dir = pattern;
  run.build = &build;
  if (symlink(build.netsrv.c_str(), (run.dir + "/netsrv").c_str()) != 0)
    return false;
  run.port = FreePort();
  std::ofstream(run.dir + "/netsrv.ini")
      << "net_server on\nname bench\nport " << run.port << "\n";
  std::ofstream(run.dir + "/netsrv.xml") << xml;
  run.startNs = NowNs();
  run.server = Spawn({run.dir + "/netsrv", "-l" + run.dir + "/srv.log"},
                     run.dir, run.dir + "/srv.out", run.dir + "/srv.err");
  const std::string bound = "Bind on port: " + std::to_string(run.port);
  for (int waited = 0; waited < kWaitMs; waited += 2) {
    if (ReadFile(run.dir + "/srv.log").find(bound) != std::string::npos) {
      run.boundNs = NowNs();
      return true;
    }
    if (Ended(run.server)) return false;
    SleepMs(2);
  }
  return false;
}

void EndRun(Run& run, const Options& o) {
  StopAndForgetAll();
  if (!o.keep)
    std::system(("rm -rf " + run.dir).c_str());
  else
    std::fprintf(stderr, "run folder kept: %s\n", run.dir.c_str());
}

Process* StartNode(Run& run, const std::string& login, int limitS,
                   const std::vector<std::string>& role) {
  const std::string home = run.dir + "/n_" + login;
  mkdir(home.c_str(), 0755);
  std::vector<std::string> argv = {
      run.build->node,          login, "pw",
      std::to_string(run.port), "1",   std::to_string(limitS)};
  argv.insert(argv.end(), role.begin(), role.end());
  return Spawn(argv, home, home + "/out", home + "/err", limitS + 30);
}

std::string Abonents(const std::vector<std::string>& logins) {
  std::string xml = "<NodeConfig>\n";
  for (const std::string& l : logins)
    xml += "  <Abonent login=\"" + l + "\" pass=\"pw\"/>\n";
  xml += "  <Arm login=\"adm\" pass=\"pw\" admin=\"true\"/>\n</NodeConfig>\n";
  return xml;
}

std::string Mb(long kb) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", kb / 1024.0);
  return text;
}

// The numbers of a node's result line (empty when it wrote none).
std::vector<long long> ResultOf(Process* p) {
  std::string why;
  return Result(p, &why);
}

// The arrivals a "check" node wrote: pairs of (ns, number).
std::vector<std::pair<long long, long>> Arrivals(const std::string& path) {
  std::vector<std::pair<long long, long>> v;
  std::ifstream in(path);
  long long t;
  long n;
  while (in >> t >> n) v.emplace_back(t, n);
  return v;
}

// Waits for a text in the server log, up to `ms`; the time it was seen.
int64_t WaitLog(Run& run, const std::string& text, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (ReadFile(run.dir + "/srv.log").find(text) != std::string::npos)
      return NowNs();
    SleepMs(10);
  }
  return 0;
}

// ---- A receiver frozen under a flood -------------------------------------

void Frozen(const Build& b, const Options& o) {
  constexpr int kFloodS = 20;
  Run run;
  if (!StartServer(run, b, Abonents({"rcvice", "rcvok", "fsnd"}))) {
    std::printf("%s frozen: netsrv did not start\n", b.label.c_str());
    return EndRun(run, o);
  }
  RssWatch watch(run.server->pid, o.rssCapKb);
  Process* ice = StartNode(run, "rcvice", 200, {"check", "150"});
  Process* ok = StartNode(run, "rcvok", 200, {"check", "100"});
  if (!WaitText(ice, "ready") || !WaitText(ok, "ready")) {
    std::printf("%s frozen: receivers not admitted\n", b.label.c_str());
    return EndRun(run, o);
  }
  SleepMs(2000);
  const long before = watch.Now();
  watch.Reset();
  kill(ice->pid, SIGSTOP);
  const int64_t floodStart = NowNs();
  Process* snd =
      StartNode(run, "fsnd", 200, {"flood", "rcv*", std::to_string(kFloodS)});
  bool capped = false;
  int64_t closed = 0;
  const std::string closing = "Closing: rcvice";
  while (!WaitEnd(snd, 100)) {
    if (watch.Capped() && !capped) {
      capped = true;
      kill(snd->pid, SIGKILL);
    }
    if (closed == 0 &&
        ReadFile(run.dir + "/srv.log").find(closing) != std::string::npos)
      closed = NowNs();
  }
  const long peak = watch.Peak();
  // The frozen session ends by its bound or by the dead-peer time-out.
  if (closed == 0) closed = WaitLog(run, closing, 60000);
  const double closedAfter = closed ? (closed - floodStart) / 1e9 : -1;
  SleepMs(10000);
  const long after = watch.Now();
  const long peakAll = std::max(peak, watch.Peak());
  kill(ice->pid, SIGCONT);
  WaitEnd(ok, 120000);
  std::vector<long long> sent = ResultOf(snd);
  std::vector<long long> got = ResultOf(ok);
  std::printf(
      "%s frozen receiver, flood of %d s:\n"
      "  server RSS before %s, peak %s (growth %s)%s, 10 s after the frozen "
      "session ended %s (%+.1f MB from before)\n"
      "  frozen session ended %.1f s after the flood began (-1: not within "
      "60 s of its end)\n",
      b.label.c_str(), kFloodS, Mb(before).c_str(), Mb(peakAll).c_str(),
      Mb(peakAll - before).c_str(), capped ? " CAPPED, sender stopped" : "",
      Mb(after).c_str(), (after - before) / 1024.0, closedAfter);
  if (sent.size() >= 5 && got.size() >= 6)
    std::printf(
        "  sender: %lld sent (%lld refused sends), sessions %lld; healthy "
        "receiver: %lld got, %lld out of order, highest %lld\n",
        sent[0], sent[3], sent[4], got[0], got[1], got[2]);
  else
    std::printf("  sender or healthy receiver wrote no result\n");
  EndRun(run, o);
}

// ---- "attach" in a loop ----------------------------------------------------

// The paced pair's figures from its arrivals within [from, to].
struct Paced {
  long sentTotal = 0;
  long gotTotal = 0;
  long outOfOrder = 0;
  long inWindow = 0;       // arrivals within the window
  long sentInWindow = 0;   // numbers sent within the window
  double longestGapS = 0;  // longest time without an arrival in the window
  double lastAfterS = 0;   // last arrival after the window's end
};

Paced PacedFigures(Process* src, Process* dst, const std::string& file,
                   int paceMs, int64_t from, int64_t to) {
  Paced p;
  std::vector<long long> s = ResultOf(src);
  std::vector<long long> g = ResultOf(dst);
  if (s.size() >= 3) p.sentTotal = s[0];
  if (g.size() >= 2) {
    p.gotTotal = g[0];
    p.outOfOrder = g[1];
  }
  if (s.size() >= 3) {
    const long long start = s[1];
    for (long k = 1; k <= p.sentTotal; ++k) {
      long long at = start + (k - 1) * paceMs * 1000000LL;
      if (at >= from && at <= to) ++p.sentInWindow;
    }
  }
  long long previous = from;
  for (const auto& a : Arrivals(file)) {
    if (a.first >= from && a.first <= to) {
      ++p.inWindow;
      p.longestGapS = std::max(p.longestGapS, (a.first - previous) / 1e9);
      previous = a.first;
    }
    p.lastAfterS = (a.first - to) / 1e9;
  }
  p.longestGapS = std::max(p.longestGapS, (to - previous) / 1e9);
  return p;
}

void PrintPaced(const Paced& p) {
  std::printf(
      "  paced pair: %ld sent, %ld got, %ld out of order; in the window %ld "
      "of %ld sent (%.0f%%), longest gap %.2f s, last arrival %.1f s after "
      "the window\n",
      p.sentTotal, p.gotTotal, p.outOfOrder, p.inWindow, p.sentInWindow,
      p.sentInWindow ? 100.0 * p.inWindow / p.sentInWindow : 0.0, p.longestGapS,
      p.lastAfterS);
}

// One session of an admitted plain abonent that speaks the protocol with
// the project's own link code and sends "attach" as urgent frames, which no
// window holds back, as fast as it can until `end`; it takes what the
// server sends between them.  Adds the frames sent to `sent`; returns false
// when it was never admitted.
bool AttackSession(int port, const char* login, int64_t end, long* sent) {
  qv::LinkOwner owner;
  qv::Socket socket = qv::Sockets_OpenClient();
  owner.link.address = htonl(INADDR_LOOPBACK);
  owner.link.port = htons(static_cast<uint16_t>(port));
  owner.link.socket = socket;
  qv::MakeKey(owner.linkKey, login, "pw");
  uint8_t datagram[qv::kLoginDatagramSize];
  uint32_t word = 0;
  qv::BuildLoginDatagram(
      datagram, owner.linkKey, login,
      [] { return static_cast<int>(std::rand() & 0x7FFF); }, &word);
  owner.link.SetConnecting(word);
  qv::Sockets_Send(socket, owner.link.address, owner.link.port, datagram,
                   qv::kLoginDatagramSize);
  std::string name;
  bool attached = false;
  auto control = [&](const std::string& text, bool urgent) {
    qv::PutMsg(owner.outQueue, 0, 1, qv::kNetName,
               name.empty() ? "-" : name.c_str(), qv::kNetName, text.data(),
               static_cast<int32_t>(text.size()));
    if (urgent) owner.outQueue.tail->mark = qv::kUrgentMark;
    qv::FlushOutgoing(owner);
  };
  static qv::Datagram in;
  auto drain = [&] {
    for (int guard = 0; guard < 1000 && qv::Sockets_Receive(socket, in) > 0;
         ++guard) {
      if (in.length < qv::kLinkHeaderSize) continue;
      const uint32_t w = qv::ReadLe32(in.data);
      if (owner.link.IsConnecting()) {
        if (qv::LinkSessionBits(w) != owner.link.SessionWord()) continue;
        owner.link.Open(w);
      }
      if (!owner.link.IsOpen()) continue;
      qv::AcceptDatagram(owner, in.data, in.length);
      while (qv::TContainer* b = owner.link.Receive()) {
        if (b->used > qv::kLinkHeaderSize) {
          qv::ScrambleFrame(owner, b);
          QVMsg view;
          char* frame = b->Data() + qv::kLinkHeaderSize;
          if (qv::QVMsgParse(&view, frame, b->used - qv::kLinkHeaderSize,
                             true) &&
              std::strcmp(view.source, qv::kNetName) == 0) {
            if (std::strncmp(view.data, "name ", 5) == 0 && name.empty())
              control("hostid 1", false);
            else if (std::strncmp(view.data, "youre ", 6) == 0) {
              name = view.data + 6;
              control("attach", false);
            } else if (std::strncmp(view.data, "attached", 8) == 0) {
              attached = true;
            }
          }
        }
        qv::TContainer::Free(b);
      }
    }
    qv::FlushOutgoing(owner);
    owner.link.Poll();
  };
  const int64_t ready = std::min<int64_t>(end, NowNs() + 5000000000LL);
  try {
    while (!attached && NowNs() < ready) {
      drain();
      SleepMs(1);
    }
    while (attached && NowNs() < end) {
      control("attach", true);
      if (++*sent % 32 == 0) drain();
    }
  } catch (const std::exception&) {
    // The server ended the session.
  }
  owner.outQueue.Clear();
  owner.link.Finish();
  close(socket);
  return attached;
}

// Sessions of the attacker, one after the other, for `seconds`; prints the
// frames sent and the sessions it had.
[[noreturn]] void RawAttacker(int port, const char* login, double seconds) {
  alarm(static_cast<unsigned>(seconds) + 60);
  const int64_t end = NowNs() + static_cast<int64_t>(seconds * 1e9);
  long sent = 0, sessions = 0;
  while (NowNs() < end) {
    if (AttackSession(port, login, end, &sent))
      ++sessions;
    else
      SleepMs(100);
  }
  std::printf("%ld %ld\n", sent, sessions);
  std::fflush(stdout);
  _exit(0);
}

void Attach(const Build& b, const Options& o) {
  constexpr int kAttackS = 10, kPaceMs = 10;
  const int kIdle = o.named;
  std::vector<std::string> logins = {"atk", "psrc", "pdst"};
  for (int i = 1; i <= kIdle; ++i) logins.push_back("idl" + std::to_string(i));
  Run run;
  if (!StartServer(run, b, Abonents(logins))) {
    std::printf("%s attach: netsrv did not start\n", b.label.c_str());
    return EndRun(run, o);
  }
  RssWatch watch(run.server->pid, o.rssCapKb);
  std::vector<Process*> idle;
  for (int i = 1; i <= kIdle; ++i)
    idle.push_back(StartNode(run, "idl" + std::to_string(i), 120, {"echo"}));
  const std::string file = run.dir + "/pdst.arrivals";
  Process* dst = StartNode(run, "pdst", 120, {"check", "40", file});
  for (Process* p : idle) WaitText(p, "ready");
  WaitText(dst, "ready");
  Process* src = StartNode(
      run, "psrc", 120, {"paced", "pdst#AQA", std::to_string(kPaceMs), "25"});
  WaitText(src, "ready");
  SleepMs(5000);
  const long before = watch.Now();
  watch.Reset();
  const std::string out = run.dir + "/atk.out";
  const int64_t from = NowNs();
  pid_t atk = fork();
  if (atk == 0) {
    if (!freopen(out.c_str(), "w", stdout)) _exit(1);
    RawAttacker(run.port, "atk", kAttackS);
  }
  bool capped = false;
  int status = 0;
  while (waitpid(atk, &status, WNOHANG) != atk) {
    if (watch.Capped() && !capped) {
      capped = true;
      kill(atk, SIGKILL);
    }
    SleepMs(50);
  }
  const int64_t to = NowNs();
  const long peak = watch.Peak();
  WaitEnd(src, 60000);
  WaitEnd(dst, 60000);
  long long sent = -1, sessions = 0;
  std::sscanf(ReadFile(out).c_str(), "%lld %lld", &sent, &sessions);
  std::printf(
      "%s \"attach\" in a loop for %d s by a plain abonent (urgent frames), "
      "%d named sessions:\n"
      "  attach frames sent %lld in %lld session(s) (it logs in again when "
      "one ends); server RSS before %s, peak %s (growth %s)%s\n",
      b.label.c_str(), kAttackS, kIdle + 3, sent, sessions, Mb(before).c_str(),
      Mb(peak).c_str(), Mb(peak - before).c_str(),
      capped ? " CAPPED, attacker stopped" : "");
  PrintPaced(PacedFigures(src, dst, file, kPaceMs, from, to));
  EndRun(run, o);
}

// ---- Junk from four processes
// ------------------------------------------------

// Sends junk at the port for `seconds`: random datagrams, or login
// datagrams (an unknown login and a known one with a wrong password).
[[noreturn]] void JunkLoop(int port, int kind, double seconds) {
  alarm(static_cast<unsigned>(seconds) + 30);
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  std::mt19937 random(static_cast<unsigned>(getpid()));
  std::vector<std::vector<unsigned char>> junk;
  for (int i = 0; i < 64; ++i) {
    std::vector<unsigned char> d;
    if (kind == 0) {
      d.resize(1 + random() % 1400);
      for (unsigned char& c : d) c = static_cast<unsigned char>(random());
    } else {
      uint32_t key[qv::kKeyWords];
      qv::MakeKey(key, i % 2 ? "psrc" : "nobody", "wrong");
      d.resize(qv::kLoginDatagramSize);
      uint32_t word = 0;
      qv::BuildLoginDatagram(
          d.data(), key, i % 2 ? "psrc" : "nobody",
          [] { return static_cast<int>(std::rand()); }, &word);
    }
    junk.push_back(d);
  }
  long sent = 0;
  const int64_t end = NowNs() + static_cast<int64_t>(seconds * 1e9);
  while ((sent & 1023) != 0 || NowNs() < end) {
    const auto& d = junk[sent & 63];
    send(s, d.data(), d.size(), 0);
    ++sent;
  }
  std::printf("%ld\n", sent);
  std::fflush(stdout);
  _exit(0);
}

void Junk(const Build& b, const Options& o) {
  constexpr int kFloodS = 10, kPaceMs = 10, kJunkers = 4;
  Run run;
  if (!StartServer(run, b, Abonents({"psrc", "pdst"}))) {
    std::printf("%s junk: netsrv did not start\n", b.label.c_str());
    return EndRun(run, o);
  }
  RssWatch watch(run.server->pid, o.rssCapKb);
  const std::string file = run.dir + "/pdst.arrivals";
  Process* dst = StartNode(run, "pdst", 120, {"check", "60", file});
  WaitText(dst, "ready");
  Process* src = StartNode(
      run, "psrc", 120, {"paced", "pdst#AQA", std::to_string(kPaceMs), "20"});
  WaitText(src, "ready");
  SleepMs(5000);
  const double cpu0 = CpuSeconds(run.server->pid);
  const long drops0 = SocketDrops(run.port);
  const int64_t from = NowNs();
  std::vector<pid_t> junkers;
  for (int i = 0; i < kJunkers; ++i) {
    const std::string out = run.dir + "/junk" + std::to_string(i);
    pid_t pid = fork();
    if (pid == 0) {
      if (!freopen(out.c_str(), "w", stdout)) _exit(1);
      JunkLoop(run.port, i % 2, kFloodS);
    }
    junkers.push_back(pid);
  }
  long junk = 0;
  for (int i = 0; i < kJunkers; ++i) {
    int status;
    waitpid(junkers[i], &status, 0);
    junk += std::atol(ReadFile(run.dir + "/junk" + std::to_string(i)).c_str());
  }
  const int64_t to = NowNs();
  const double cpu = CpuSeconds(run.server->pid) - cpu0;
  const long drops = SocketDrops(run.port) - drops0;
  WaitEnd(src, 60000);
  WaitEnd(dst, 90000);
  std::printf(
      "%s junk from %d processes for %d s (half random datagrams, half "
      "refused logins):\n"
      "  %ld datagrams sent (%.0f a second), %ld dropped at the server "
      "socket; server CPU %.2f s; RSS peak %s\n",
      b.label.c_str(), kJunkers, kFloodS, junk, junk / ((to - from) / 1e9),
      drops, cpu, Mb(watch.Peak()).c_str());
  PrintPaced(PacedFigures(src, dst, file, kPaceMs, from, to));
  EndRun(run, o);
}

// ---- A large registry
// --------------------------------------------------------

void LargeRegistry(const Build& b, const Options& o) {
  std::string xml = "<NodeConfig>\n";
  char line[128];
  for (long i = 0; i < o.entries; ++i) {
    std::snprintf(line, sizeof line,
                  "  <Abonent login=\"r%06ld\" pass=\"p%06ld\"/>\n", i, i);
    xml += line;
  }
  xml += "  <Arm login=\"adm\" pass=\"pw\" admin=\"true\"/>\n</NodeConfig>\n";
  Run run;
  if (!StartServer(run, b, xml)) {
    std::printf("%s registry: netsrv did not start\n", b.label.c_str());
    return EndRun(run, o);
  }
  const double bind = (run.boundNs - run.startNs) / 1e9;
  Process* adm = StartNode(run, "adm", 120, {"ask", "readconf"});
  WaitEnd(adm, 120000);
  std::vector<long long> r = ResultOf(adm);
  std::printf(
      "%s registry of %ld entries: start to \"Bind on port\" %.3f s; "
      "\"readconf\" answered in %.3f s\n",
      b.label.c_str(), o.entries, bind,
      r.size() >= 3 ? (r[2] - r[1]) / 1e9 : -1.0);
  EndRun(run, o);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--stages" && i + 1 < argc)
      o.stages = argv[++i];
    else if (a == "--anchor" && i + 1 < argc)
      o.anchor = argv[++i];
    else if (a == "--entries" && i + 1 < argc)
      o.entries = std::atol(argv[++i]);
    else if (a == "--named" && i + 1 < argc)
      o.named = std::atoi(argv[++i]);
    else if (a == "--rss-cap" && i + 1 < argc)
      o.rssCapKb = std::atol(argv[++i]) * 1024;
    else if (a == "--keep")
      o.keep = true;
    else {
      std::fprintf(stderr,
                   "usage: %s [--stages frozen,attach,junk,registry] "
                   "[--anchor DIR] [--entries N] [--named N] [--rss-cap MB] "
                   "[--keep]\n",
                   argv[0]);
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, EndStartedAndQuit);
  signal(SIGTERM, EndStartedAndQuit);
  std::vector<Build> builds;
  if (!o.anchor.empty())
    builds.push_back(
        {"anchor", o.anchor + "/netsrv", o.anchor + "/bench/bench_node"});
  builds.push_back({"this build", QV_NETSRV_PATH, QV_BENCH_NODE_PATH});
  // Stage by stage, the anchor first, so each pair ran at the same time.
  struct Stage {
    const char* name;
    void (*run)(const Build&, const Options&);
  };
  for (const Stage& stage :
       {Stage{"frozen", Frozen}, Stage{"attach", Attach}, Stage{"junk", Junk},
        Stage{"registry", LargeRegistry}}) {
    if (!o.Has(stage.name)) continue;
    for (const Build& b : builds) {
      stage.run(b, o);
      std::fflush(stdout);
    }
  }
  return 0;
}

// The secure port against the plain one, side by side in one run: netsrv
// with "dtls_port" and node processes (bench_node) that log in on the plain
// port or through DTLS.  Stages, each measured for both ways in turn:
//   one-way     COUNT messages of 100 bytes from one node to another;
//   round trip  RTT round trips node -> netsrv -> node -> netsrv -> node;
//   loss        both nodes behind a UDP relay of this program that drops
//               LOSS % of the datagrams each way (a fixed pseudo-random
//               draw); the sender sends numbered messages for SECONDS, one
//               every PACE ms (0: as fast as they are taken), and the
//               receiver checks that each came once and in order, and that
//               the sender never lost its session.
// Usage: qv_secure_bench [--runs N] [--count N] [--rtt N] [--loss P]
//                        [--seconds S] [--pace MS] [--keep]
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"

namespace {

using namespace qvbench;

// Measures the plain port and the DTLS port of one server in the same run, so both figures meet
// the same machine load. Per run, OneRun starts a server in a temporary folder, takes the three
// stages through plain and then secure, and stores the numbers in a Figures pair. The stages
// launch node processes, wait for their "ready" text and compute rates from the result lines those
// processes leave; the loss stage also puts a relay thread between nodes and server. Run carries
// the folder, ports and first failure through the stages. After the last run, main prints medians
// and per-run values as a table.
struct Options {
  int runs = 3;
  long count = 20000;
  long rtt = 5000;
  double loss = 5.0;     // percent, each way
  double seconds = 5.0;  // sending under loss
  int pace = 1;          // ms between two messages under loss; 0: flood
  bool keep = false;
};

struct Run {
  std::string dir;
  std::string node;
  int port = 0;
  int securePort = 0;
  Process* server = nullptr;
  std::string failure;
};

// A login per stage, way and end, so no stage logs in under a name that an earlier stage may still
// have in session. The names must match those OneRun passes, since the registry is written from
// this list.
const char* const kLogins[] = {"psrc",  "pdst",  "dsrc",  "ddst",
                               "pping", "pecho", "dping", "decho",
                               "plsrc", "pldst", "dlsrc", "dldst"};

bool StartServer(Run& run) {
  // mkdtemp writes the final name into this array, so it has to be a writable copy and not a
  // pointer to a literal.
  char pattern[] = "/tmp/qvXXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  run.dir = pattern;
  if (symlink(QV_NETSRV_PATH, (run.dir + "/netsrv").c_str()) != 0) return false;
  run.port = FreePort();
  run.securePort = FreePort();
  std::ofstream(run.dir + "/netsrv.ini")
      << "net_server on\nname bench\nport " << run.port << "\ndtls_port "
      << run.securePort << "\n";
  {
    std::ofstream x(run.dir + "/netsrv.xml");
    x << "<NodeConfig>\n";
    for (const char* login : kLogins)
      x << "  <Abonent login=\"" << login << "\" pass=\"bench-pw-" << login
        << "\"/>\n";
    x << "</NodeConfig>\n";
  }
  // The ini and xml files are complete by now: the unnamed ofstream closes at the end of its
  // statement, the named one at the end of its block.
  run.server = Spawn({run.dir + "/netsrv", "-l" + run.dir + "/srv.log"},
                     run.dir, run.dir + "/srv.out", run.dir + "/srv.err");
  const std::string bound = "DTLS on port: " + std::to_string(run.securePort);
  // The log is polled because the server runs as a separate process. Only the sleeps are counted,
  // so the real limit is somewhat above kWaitMs; a server that has already ended stops the wait
  // early.
  for (int waited = 0; waited < kWaitMs; waited += 10) {
    if (ReadFile(run.dir + "/srv.log").find(bound) != std::string::npos)
      return true;
    if (Ended(run.server)) return false;
    SleepMs(10);
  }
  return false;
}

// Starts a node that reaches the server at `address` (a port on 127.0.0.1
// or "dtls:127.0.0.1:PORT").
Process* StartNode(Run& run, const std::string& login,
                   const std::string& address,
                   const std::vector<std::string>& role) {
  // A folder per login keeps the output files of nodes running at the same time apart.
  const std::string home = run.dir + "/n_" + login;
  mkdir(home.c_str(), 0755);
  // The order is positional, with the role and its own arguments last. The password must be built
  // as in StartServer: "psrc" gets "bench-pw-psrc" in both places.
  std::vector<std::string> argv = {
      run.node, login, "bench-pw-" + login,
      address,  "1",   std::to_string(kNodeLimitS)};
  argv.insert(argv.end(), role.begin(), role.end());
  return Spawn(argv, home, home + "/out", home + "/err");
}

std::string Secure(int port) {
  return "dtls:127.0.0.1:" + std::to_string(port);
}
std::string FullName(const std::string& login) { return login + "#AQA"; }

// Keeps the first reason only, as later stages still run and may fail in consequence. Returns
// false so that a stage can leave with `return Fail(...)`.
bool Fail(Run& run, const std::string& what) {
  if (run.failure.empty()) run.failure = what;
  return false;
}

// A UDP relay on 127.0.0.1 that drops a share of the datagrams each way:
// one socket toward the nodes, one toward the server per node (so the
// server still sees one peer per node).  Runs on a thread until Stop().
class LossyRelay {
 public:
  // The percentage becomes a fraction, 5.0 to 0.05. A seed fixes the sequence of draws, but which
  // datagram meets which draw still depends on the order of arrival.
  LossyRelay(int serverPort, double lossPercent, unsigned seed)
      : server_(serverPort), loss_(lossPercent / 100.0), draw_(seed) {}
  ~LossyRelay() { Stop(); }

  // Port 0 lets the kernel choose, and getsockname reads the choice back, so port() is valid only
  // after success. The thread starts last because Loop uses front_ at once. After a failure, the
  // destructor closes whatever was opened.
  bool Start() {
    front_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(0);
    if (front_ < 0 ||
        bind(front_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      return false;
    socklen_t size = sizeof a;
    getsockname(front_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Loop(); });
    return true;
  }
  // The join must precede the closes, because Loop uses the sockets and maps without a lock. A
  // second call does nothing, which matters as Loss calls this and the destructor then does so
  // again. A stopped relay cannot be started anew, since stop_ stays set.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& e : upstream_) close(e.second);
    upstream_.clear();
    if (front_ >= 0) close(front_);
    front_ = -1;
  }
  int port() const { return port_; }
  // The counters are plain longs written by the relay thread, so read them only after Stop() has
  // joined it.
  long passed() const { return passed_; }
  long dropped() const { return dropped_; }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  // One draw per datagram, counted either as dropped or as passed. The draw lies in [0, 1), so a
  // loss of 0 drops nothing and a loss of 1 drops everything.
  bool Lose() {
    if (std::uniform_real_distribution<double>(0, 1)(draw_) < loss_) {
      ++dropped_;
      return true;
    }
    ++passed_;
    return false;
  }
  void Loop() {
    // Larger than the biggest UDP payload, so recvfrom does not cut a datagram short.
    std::vector<char> buffer(70000);
    while (!stop_) {
      // Rebuilt on each pass because new nodes add sockets. Index 0 is the socket toward the
      // nodes; owners runs parallel to fds and gives the node key behind each further socket.
      std::vector<pollfd> fds = {{front_, POLLIN, 0}};
      std::vector<uint64_t> owners = {0};
      for (const auto& e : upstream_) {
        fds.push_back({e.second, POLLIN, 0});
        owners.push_back(e.first);
      }
      // The 20 ms time-out bounds how long an idle relay takes to notice stop_.
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        // Everything waiting on this socket, so a burst is not held up.
        for (;;) {
          sockaddr_in from{};
          socklen_t size = sizeof from;
          ssize_t n =
              recvfrom(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&from), &size);
          // Usually means the socket is drained. Anything still waiting is reported by the next
          // poll.
          if (n <= 0) break;
          if (i == 0) {
            // The address takes the bits above the low 16 and the port fills those, so two nodes
            // on one host get different keys. The cast comes before the shift, as 32 bits would
            // lose the top of the address. Both parts stay in network order, which is enough for
            // an identity.
            const uint64_t key = static_cast<uint64_t>(from.sin_addr.s_addr)
                                     << 16 |
                                 from.sin_port;
            auto it = upstream_.find(key);
            // First datagram from this node: its own socket gives it its own source port toward
            // the server, and connect fixes the destination for send. The socket joins fds on the
            // next pass; replies wait in its buffer until then. The node is recorded before the
            // draw, so losing its first datagram does no harm to the mapping.
            if (it == upstream_.end()) {
              int s = socket(AF_INET, SOCK_DGRAM, 0);
              sockaddr_in to = Loopback(server_);
              connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
              it = upstream_.emplace(key, s).first;
              clients_[key] = from;
            }
            if (!Lose())
              send(it->second, buffer.data(), static_cast<std::size_t>(n), 0);
          } else if (!Lose()) {
            // The way back: the server's reply arrived on this node's socket, so the key leads to
            // the address stored at first contact.
            const sockaddr_in& to = clients_[owners[i]];
            sendto(front_, buffer.data(), static_cast<std::size_t>(n), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
          }
        }
      }
    }
  }

  int server_;
  double loss_;
  std::mt19937 draw_;
  int front_ = -1;
  int port_ = 0;
  // Both maps get their entries together under the same key, and belong to the relay thread until
  // it is joined.
  std::map<uint64_t, int> upstream_;
  std::map<uint64_t, sockaddr_in> clients_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  long passed_ = 0, dropped_ = 0;
};

// ---- The stages -----------------------------------------------------------

struct Way {
  // Counts are doubles too, so that Row and Ratio can select any field through one member-pointer
  // type. A field stays 0 when its stage fails.
  double oneWay = 0;     // msgs/s
  double rttMedian = 0;  // us
  double rttP99 = 0;     // us
  // Under loss.
  double lossSent = 0, lossGot = 0, lossOutOfOrder = 0, lossSessions = 0;
  double lossRefused = 0;  // sends the library refused (no session then)
  double lossRate = 0;     // msgs/s delivered
  double lossGapMs = 0;    // longest wait between two deliveries
  double lossDropped = 0;  // datagrams the relay dropped
  double lossHolds = 0;    // 1 when all came once, in order, one session
};

// The receiver must be ready before the sender starts, or early messages would have no one to
// reach. The time runs from the sender's start stamp to the receiver's end stamp, in nanoseconds,
// so both processes must read the same clock: 20000 messages in 2e9 ns give 10000 msgs/s.
bool OneWay(Run& run, const Options& o, const std::string& address,
            const char* src, const char* dst, Way& w) {
  Process* sink =
      StartNode(run, dst, address, {"sink", std::to_string(o.count)});
  if (!WaitText(sink, "ready")) return Fail(run, std::string(dst) + " not in");
  Process* sender = StartNode(run, src, address,
                              {"send", FullName(dst), std::to_string(o.count)});
  WaitEnd(sink, kNodeLimitS * 1000);
  WaitEnd(sender, kWaitMs);
  std::string why;
  std::vector<long long> got = Result(sink, &why);
  std::vector<long long> sent = Result(sender, &why);
  // A short count fails the stage, so a partial delivery is not reported as a rate.
  if (got.size() < 3 || sent.size() < 3 || got[0] < o.count)
    return Fail(run, "one-way " + address + ": " + why);
  w.oneWay = o.count / ((got[2] - sent[1]) / 1e9);
  return true;
}

bool RoundTrip(Run& run, const Options& o, const std::string& address,
               const char* ping, const char* echo, Way& w) {
  Process* e = StartNode(run, echo, address, {"echo"});
  if (!WaitText(e, "ready")) return Fail(run, std::string(echo) + " not in");
  Process* p = StartNode(run, ping, address,
                         {"ping", FullName(echo), std::to_string(o.rtt)});
  WaitEnd(p, kNodeLimitS * 1000);
  // The echo node has no count to finish on, so it is stopped once the ping node has ended.
  Stop(e);
  std::string why;
  std::vector<long long> r = Result(p, &why);
  if (r.size() < 5) return Fail(run, "round trip " + address + ": " + why);
  // Nanoseconds to microseconds: 85000 becomes 85.0.
  w.rttMedian = r[1] / 1e3;
  w.rttP99 = r[2] / 1e3;
  return true;
}

bool Loss(Run& run, const Options& o, bool secure, const char* src,
          const char* dst, unsigned seed, Way& w) {
  // Lives on the stack, so its destructor ends the thread on the early returns below as well.
  LossyRelay relay(secure ? run.securePort : run.port, o.loss, seed);
  if (!relay.Start()) return Fail(run, "no relay");
  const std::string address =
      secure ? Secure(relay.port()) : std::to_string(relay.port());
  // The sender first: it waits for the receiver to appear, so its messages
  // begin once both are in (a login that meets the loss can take a second
  // try, 20 s later), and the receiver counts from its own admission, long
  // enough for the repairs after the last message.
  char sendText[32];
  std::snprintf(sendText, sizeof sendText, "%.1f", o.seconds);
  Process* flood =
      o.pace > 0
          ? StartNode(
                run, src, address,
                {"paced", FullName(dst), std::to_string(o.pace), sendText})
          : StartNode(run, src, address, {"flood", FullName(dst), sendText});
  if (!WaitText(flood, "ready")) return Fail(run, std::string(src) + " not in");
  const double look = o.seconds + 20;
  char lookText[32];
  std::snprintf(lookText, sizeof lookText, "%.1f", look);
  Process* check =
      StartNode(run, dst, address,
                {"check", lookText, run.dir + "/" + dst + ".arrivals"});
  if (!WaitText(check, "ready")) return Fail(run, std::string(dst) + " not in");
  WaitEnd(flood, kNodeLimitS * 1000);
  std::string why;
  std::vector<long long> sent = Result(flood, &why);
  if (sent.size() < 5) return Fail(run, "loss flood " + address + ": " + why);
  // The receiver watches for its whole period, 25 s for 5 s of sending, and kWaitMs is added for
  // it to log out and write its result.
  WaitEnd(check, static_cast<int>(look * 1000) + kWaitMs);
  // Only now, as repairs passed through the relay until the receiver ended; and before dropped()
  // is read, which needs the thread joined.
  relay.Stop();
  std::vector<long long> got = Result(check, &why);
  if (got.size() < 6) return Fail(run, "loss check " + address + ": " + why);
  w.lossSent = static_cast<double>(sent[0]);
  w.lossSessions = static_cast<double>(sent[4]);
  w.lossRefused = static_cast<double>(sent[3]);
  w.lossGot = static_cast<double>(got[0]);
  w.lossOutOfOrder = static_cast<double>(got[1]);
  // From the first send to the receiver's stamp, so 5000 messages over 5e9 ns give 1000 msgs/s.
  w.lossRate = got[0] / ((got[4] - sent[1]) / 1e9);
  w.lossGapMs = got[5] / 1e6;
  w.lossDropped = static_cast<double>(relay.dropped());
  // All four conditions are needed: 4999 of 5000 gives 0, and so does a full delivery during which
  // the sender had to log in again or had a send refused.
  w.lossHolds =
      got[0] == sent[0] && got[1] == 0 && sent[4] == 1 && sent[3] == 0 ? 1 : 0;
  return true;
}

struct Figures {
  Way plain, secure;
};

Figures OneRun(const Options& o, const std::string& node, unsigned seed,
               std::string* failure) {
  Figures f;
  Run run;
  run.node = node;
  if (!StartServer(run)) {
    *failure = "netsrv did not start in " + run.dir;
  } else {
    // The results are ignored on purpose: a failed stage has noted its reason in run.failure, and
    // the next can still yield figures. Both loss stages get the same seed, hence the same
    // sequence of draws.
    OneWay(run, o, std::to_string(run.port), "psrc", "pdst", f.plain);
    OneWay(run, o, Secure(run.securePort), "dsrc", "ddst", f.secure);
    RoundTrip(run, o, std::to_string(run.port), "pping", "pecho", f.plain);
    RoundTrip(run, o, Secure(run.securePort), "dping", "decho", f.secure);
    Loss(run, o, false, "plsrc", "pldst", seed, f.plain);
    Loss(run, o, true, "dlsrc", "dldst", seed, f.secure);
    *failure = run.failure;
  }
  // Before the folder is removed, since running processes still have files in it.
  StopAndForgetAll();
  if (o.keep) std::fprintf(stderr, "run folder kept: %s\n", run.dir.c_str());
  // dir is empty when mkdtemp failed, and then there is nothing to remove.
  if (!o.keep && !run.dir.empty())
    std::system(("rm -rf '" + run.dir + "'").c_str());
  return f;
}

// Takes a copy, because sorting would disturb the run order the callers print afterwards. An even
// count gives the upper middle value, not an average: {1, 2, 3, 4} gives 3. Empty input gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Prints the median, then the values in run order. A failed run takes part as 0: {900, 0, 1000}
// has the median 900.
void Row(const char* what, const char* unit, const std::vector<Figures>& runs,
         double Way::*field, bool secure) {
  std::vector<double> values;
  for (const Figures& f : runs)
    values.push_back((secure ? f.secure : f.plain).*field);
  std::printf("| %-44s | %-9s | %10.1f |", what, unit, Median(values));
  for (double v : values) std::printf(" %10.1f", v);
  std::printf(" |\n");
}

// Divides within each run and takes the median of the quotients, which keeps a pair measured
// together. `inverse` is for times, so that below 1 means DTLS is slower in both cases: rates 8000
// against 10000 and times 100 against 80 us both give 0.80. A missing side gives 0 and avoids a
// division by zero.
void Ratio(const char* what, const std::vector<Figures>& runs,
           double Way::*field, bool inverse) {
  std::vector<double> values;
  for (const Figures& f : runs) {
    const double p = f.plain.*field, s = f.secure.*field;
    values.push_back(p > 0 && s > 0 ? (inverse ? p / s : s / p) : 0);
  }
  std::printf("| %-44s | %-9s | %10.2f |", what, "x", Median(values));
  for (double v : values) std::printf(" %10.2f", v);
  std::printf(" |\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances i past the value it returns. An option at the end of the line without a value reads
    // as "0".
    auto next = [&]() { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--runs")
      o.runs = std::atoi(next());
    else if (a == "--count")
      o.count = std::atol(next());
    else if (a == "--rtt")
      o.rtt = std::atol(next());
    else if (a == "--loss")
      o.loss = std::atof(next());
    else if (a == "--seconds")
      o.seconds = std::atof(next());
    else if (a == "--pace")
      o.pace = std::atoi(next());
    else if (a == "--keep")
      o.keep = true;
    else {
      std::fprintf(stderr,
                   "usage: qv_secure_bench [--runs N] [--count N] [--rtt N] "
                   "[--loss P] [--seconds S] [--pace MS] [--keep]\n");
      return 2;
    }
  }
  // Installed before the first process is started, so an interrupt finds the handler in place.
  signal(SIGINT, EndStartedAndQuit);
  signal(SIGTERM, EndStartedAndQuit);
  std::vector<Figures> runs;
  for (int r = 0; r < o.runs; ++r) {
    std::string failure;
    // Seeds 1000, 1001 and so on: the draw differs between runs but repeats from one invocation to
    // the next. A failed run is still added, which keeps the columns aligned with the run numbers.
    runs.push_back(OneRun(o, QV_BENCH_NODE_PATH, 1000u + r, &failure));
    if (!failure.empty())
      std::fprintf(stderr, "run %d: %s\n", r + 1, failure.c_str());
  }
  std::printf(
      "one-way %ld msgs, %ld round trips, %.1f %% loss each way for %.1f s "
      "of messages %s; %d run(s)\n\n",
      o.count, o.rtt, o.loss, o.seconds,
      o.pace > 0 ? ("every " + std::to_string(o.pace) + " ms").c_str()
                 : "as fast as they are taken",
      o.runs);
  std::printf("| %-44s | %-9s | %10s | runs\n", "figure", "unit", "median");
  // Each dash count is the column width plus its two spaces: 44 + 2, 9 + 2 and 10 + 2.
  std::printf("|%s|%s|%s|------\n", std::string(46, '-').c_str(),
              std::string(11, '-').c_str(), std::string(12, '-').c_str());
  Row("one-way, plain", "msgs/s", runs, &Way::oneWay, false);
  Row("one-way, DTLS", "msgs/s", runs, &Way::oneWay, true);
  Ratio("one-way, DTLS / plain", runs, &Way::oneWay, false);
  Row("round trip median, plain", "us", runs, &Way::rttMedian, false);
  Row("round trip median, DTLS", "us", runs, &Way::rttMedian, true);
  Ratio("round trip, plain / DTLS (speed)", runs, &Way::rttMedian, true);
  Row("round trip p99, plain", "us", runs, &Way::rttP99, false);
  Row("round trip p99, DTLS", "us", runs, &Way::rttP99, true);
  // The plain block is printed whole before the DTLS one. Reusing `text` is fine because Row
  // prints it before returning.
  for (bool secure : {false, true}) {
    const char* way = secure ? "DTLS" : "plain";
    char text[64];
    std::snprintf(text, sizeof text, "loss: sent, %s", way);
    Row(text, "msgs", runs, &Way::lossSent, secure);
    std::snprintf(text, sizeof text, "loss: delivered, %s", way);
    Row(text, "msgs", runs, &Way::lossGot, secure);
    std::snprintf(text, sizeof text, "loss: out of order, %s", way);
    Row(text, "msgs", runs, &Way::lossOutOfOrder, secure);
    std::snprintf(text, sizeof text, "loss: sender's sessions, %s", way);
    Row(text, "count", runs, &Way::lossSessions, secure);
    std::snprintf(text, sizeof text, "loss: sends refused, %s", way);
    Row(text, "count", runs, &Way::lossRefused, secure);
    std::snprintf(text, sizeof text, "loss: datagrams dropped, %s", way);
    Row(text, "datagrams", runs, &Way::lossDropped, secure);
    std::snprintf(text, sizeof text, "loss: delivered rate, %s", way);
    Row(text, "msgs/s", runs, &Way::lossRate, secure);
    std::snprintf(text, sizeof text, "loss: longest gap, %s", way);
    Row(text, "ms", runs, &Way::lossGapMs, secure);
    std::snprintf(text, sizeof text, "loss: all once, in order, %s", way);
    Row(text, "1 = yes", runs, &Way::lossHolds, secure);
  }
  Ratio("loss: delivered rate, DTLS / plain", runs, &Way::lossRate, false);
  return 0;
}

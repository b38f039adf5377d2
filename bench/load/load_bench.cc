// A load generator for one netsrv: it keeps up to 2,000 sessions open at
// once, speaking the protocol with the project's own code (the login
// datagram of message/control_message.h, the link of transport/link.h), and
// measures the server's CPU time per routed message and per datagram while
// one pair of its sessions (the two opened last) exchanges 100-byte
// messages, at growing numbers of connected abonents.  Single-threaded; the
// server is started from a temporary run folder and ended by its id.
//
//   qv_load_bench [--steps 10,100,500,1000,2000] [--count N] [--attach]
//                 [--probe-attach] [--keep]
//
// --attach: every session sends "attach" once named, as a node does; the
// table then also shows what bringing the sessions up cost the server.
// --probe-attach: after each step the newest session sends "attach" and
// the program reports whether the list of present names reached it.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "foundation/scramble.h"
#include "message/control_message.h"
#include "message/frame.h"
#include "message/tcontainer.h"
#include "platform/net_address.h"
#include "transport/link.h"
#include "transport/link_format.h"
#include "transport/link_owner.h"
#include "transport/sockets.h"

namespace {

using namespace qvbench;

constexpr int kPayload = 100;
constexpr char kPassword[] = "pw";
// Logins sent per round while sessions are being opened, so that the
// server's socket is not flooded with login datagrams.
constexpr int kLoginBatch = 50;
// A session not open this long after its login datagram logs in again.
constexpr int64_t kLoginRetryNs = 3000000000LL;

int Random() { return std::rand() & 0x7FFF; }

// Datagrams all sessions sent (the link's and the logins).
long g_sent = 0;

int CountingSend(void*, qv::Socket socket, uint32_t address, uint16_t port,
                 const void* bytes, int length) {
  ++g_sent;
  return qv::Sockets_Send(socket, address, port, bytes, length);
}

// One client session: a socket of its own (the server tells sessions apart
// by address and port), the link owner with its key, and what the session
// has learnt.
struct Session {
  std::string login;
  qv::Socket socket = -1;
  qv::LinkOwner owner;
  std::string fullName;
  bool dead = false;
  int64_t loginAt = 0;
  long received = 0;    // "bn" frames taken
  long lists = 0;       // "attached" lists taken
  long listLength = 0;  // bytes of the last one
};

// Every session sends "attach" once named (--attach).
bool g_attach = false;

uint32_t g_server = 0;  // 127.0.0.1, network order
uint16_t g_port = 0;    // the server's port, network order

void SendLogin(Session& s) {
  qv::MakeKey(s.owner.linkKey, s.login.c_str(), kPassword);
  uint8_t datagram[qv::kLoginDatagramSize];
  uint32_t word = 0;
  qv::BuildLoginDatagram(datagram, s.owner.linkKey, s.login.c_str(), Random,
                         &word);
  s.owner.link.SetConnecting(word);
  CountingSend(nullptr, s.socket, g_server, g_port, datagram,
               qv::kLoginDatagramSize);
  s.loginAt = NowNs();
}

void Control(Session& s, const std::string& text) {
  qv::PutMsg(s.owner.outQueue, 0, 1, qv::kNetName,
             s.fullName.empty() ? "-" : s.fullName.c_str(), qv::kNetName,
             text.data(), static_cast<int32_t>(text.size()));
  qv::FlushOutgoing(s.owner);
}

// Handles every frame the link has ready: answers "name" with "hostid" (the
// server then names the session, so routing by name meets it) and takes
// "youre"; counts the benchmark's frames and the lists of present names.
// Unless asked to, no session sends "attach": the list of present nodes
// that each attach brings to every other session is not what the routing
// figures measure.
void Deliver(Session& s) {
  while (qv::TContainer* b = s.owner.link.Receive()) {
    if (b->used > qv::kLinkHeaderSize) {
      qv::ScrambleFrame(s.owner, b);
      QVMsg view;
      char* frame = b->Data() + qv::kLinkHeaderSize;
      if (qv::QVMsgParse(&view, frame, b->used - qv::kLinkHeaderSize, true)) {
        if (std::strcmp(view.type, "bn") == 0) {
          ++s.received;
        } else if (std::strcmp(view.source, qv::kNetName) == 0) {
          if (std::strncmp(view.data, "name ", 5) == 0 && s.fullName.empty())
            Control(s, "hostid 1");
          else if (std::strncmp(view.data, "youre ", 6) == 0) {
            s.fullName = view.data + 6;
            if (g_attach)
              Control(s, std::string(qv::kAttachText, qv::kAttachLength));
          } else if (std::strncmp(view.data, qv::kAttachedText,
                                  std::strlen(qv::kAttachedText)) == 0) {
            ++s.lists;
            s.listLength = view.length;
          }
        }
      }
    }
    qv::TContainer::Free(b);
  }
}

// Takes every datagram waiting on the session's socket.
void Drain(Session& s) {
  static qv::Datagram received;  // the bench's one receiving thread
  for (int guard = 0;
       guard < 10000 && qv::Sockets_Receive(s.socket, received) > 0; ++guard) {
    if (received.length < qv::kLinkHeaderSize) continue;
    const uint32_t word = qv::ReadLe32(received.data);
    qv::Link& link = s.owner.link;
    if (link.IsConnecting()) {
      if (word == 0) {  // a drop notice
        s.dead = true;
        return;
      }
      if (qv::LinkSessionBits(word) != link.SessionWord()) continue;
      link.Open(word);
    }
    if (!link.IsOpen() || qv::LinkSessionBits(word) != link.SessionWord())
      continue;
    try {
      qv::AcceptDatagram(s.owner, received.data, received.length);
      Deliver(s);
    } catch (const std::exception&) {
      s.dead = true;
      return;
    }
  }
  try {
    if (s.owner.link.IsOpen()) {
      qv::FlushOutgoing(s.owner);
      s.owner.link.Poll();
    }
  } catch (const std::exception&) {
    s.dead = true;
  }
}

class Load {
 public:
  explicit Load(int capacity) : epoll_(epoll_create1(0)) {
    sessions_.reserve(capacity);
  }
  ~Load() {
    for (auto& s : sessions_) {
      s->owner.outQueue.Clear();
      s->owner.link.Finish();
      close(s->socket);
    }
    close(epoll_);
  }

  Session& Add(const std::string& login) {
    sessions_.push_back(std::make_unique<Session>());
    Session& s = *sessions_.back();
    s.login = login;
    s.socket = qv::Sockets_OpenClient();
    s.owner.link.address = g_server;
    s.owner.link.port = g_port;
    s.owner.link.socket = s.socket;
    s.owner.link.SetSender(CountingSend, nullptr);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u32 = static_cast<uint32_t>(sessions_.size() - 1);
    epoll_ctl(epoll_, EPOLL_CTL_ADD, s.socket, &e);
    SendLogin(s);
    return s;
  }

  // Waits at most `ms` for traffic and serves it; runs the links' tick on
  // each new second and logs in again those that were not admitted.
  void Serve(int ms) {
    epoll_event events[256];
    int n = epoll_wait(epoll_, events, 256, ms);
    for (int i = 0; i < n; ++i) {
      Session& s = *sessions_[events[i].data.u32];
      if (!s.dead) Drain(s);
    }
    const int64_t now = NowNs();
    if (now - lastTick_ >= 1000000000LL) {
      lastTick_ = now;
      for (auto& s : sessions_) {
        if (s->dead) continue;
        try {
          if (s->owner.link.IsOpen()) {
            qv::FlushOutgoing(s->owner);
            s->owner.link.Tick();
          } else if (now - s->loginAt > kLoginRetryNs) {
            SendLogin(*s);
          }
        } catch (const std::exception&) {
          s->dead = true;
        }
      }
    }
  }

  // Sessions open and named by the server.
  int Ready() const {
    int n = 0;
    for (auto& s : sessions_)
      if (!s->dead && s->owner.link.IsOpen() && !s->fullName.empty()) ++n;
    return n;
  }
  int Dead() const {
    int n = 0;
    for (auto& s : sessions_) n += s->dead;
    return n;
  }
  int Size() const { return static_cast<int>(sessions_.size()); }
  Session& At(int i) { return *sessions_[i]; }

 private:
  int epoll_;
  int64_t lastTick_ = 0;
  std::vector<std::unique_ptr<Session>> sessions_;
};

struct Step {
  int abonents = 0;
  double seconds = 0;
  double cpu = 0;
  long datagramsIn = 0;  // datagrams the sessions sent to the server
  long routed = 0;
  bool ok = false;
  double setupCpu = 0;    // netsrv CPU while the step's sessions came up
  long probeLength = -2;  // --probe-attach: list bytes, -1 none, -2 not run
};

// `count` messages from a to b, as fast as a's window lets them go.
Step Measure(Load& load, Session& a, Session& b, long count, pid_t server) {
  Step step;
  step.abonents = load.Ready();
  std::vector<char> data(kPayload, 'd');
  const long before = b.received;
  const long sent0 = g_sent;
  const double cpu0 = CpuSeconds(server);
  const int64_t t0 = NowNs();
  long queued = 0;
  const int64_t limit = t0 + 120000000000LL;
  while (b.received - before < count && NowNs() < limit && !a.dead && !b.dead) {
    while (queued < count && a.owner.outQueue.count < qv::kLinkWindow) {
      qv::PutMsg(a.owner.outQueue, 0, static_cast<uint32_t>(queued + 1),
                 b.fullName.c_str(), a.fullName.c_str(), "bn", data.data(),
                 kPayload);
      ++queued;
    }
    qv::FlushOutgoing(a.owner);
    load.Serve(1);
  }
  const int64_t t1 = NowNs();
  step.cpu = CpuSeconds(server) - cpu0;
  step.seconds = (t1 - t0) / 1e9;
  step.datagramsIn = g_sent - sent0;
  step.routed = b.received - before;
  step.ok = step.routed >= count;
  return step;
}

std::vector<int> Steps(const char* text) {
  std::vector<int> steps;
  for (const char* p = text; *p;) {
    steps.push_back(std::atoi(p));
    const char* comma = std::strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> steps = {10, 100, 500, 1000, 2000};
  long count = 20000;
  bool keep = false;
  bool probe = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--steps" && i + 1 < argc)
      steps = Steps(argv[++i]);
    else if (a == "--count" && i + 1 < argc)
      count = std::atol(argv[++i]);
    else if (a == "--keep")
      keep = true;
    else if (a == "--attach")
      g_attach = true;
    else if (a == "--probe-attach")
      probe = true;
    else {
      std::fprintf(stderr,
                   "usage: %s [--steps 10,100,2000] [--count N] [--attach] "
                   "[--probe-attach] [--keep]\n",
                   argv[0]);
      return 2;
    }
  }
  std::sort(steps.begin(), steps.end());
  if (steps.empty() || steps.front() < 2 || count < 1) return 2;
  const int most = steps.back();
  signal(SIGINT, EndStartedAndQuit);
  signal(SIGTERM, EndStartedAndQuit);

  // One socket per session, and a few more.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < static_cast<rlim_t>(most + 64)) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, most + 64);
    setrlimit(RLIMIT_NOFILE, &files);
  }

  char pattern[] = "/tmp/qvXXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  if (symlink(QV_NETSRV_PATH, (dir + "/netsrv").c_str()) != 0) return 1;
  const int port = FreePort();
  std::ofstream(dir + "/netsrv.ini")
      << "net_server on\nname load\nport " << port << "\n";
  {
    std::ofstream x(dir + "/netsrv.xml");
    x << "<NodeConfig>\n";
    for (int i = 0; i < most; ++i)
      x << "  <Abonent login=\"ld" << i << "\" pass=\"" << kPassword
        << "\"/>\n";
    x << "</NodeConfig>\n";
  }
  Process* server = Spawn({dir + "/netsrv", "-l" + dir + "/srv.log"}, dir,
                          dir + "/srv.out", dir + "/srv.err", 900);
  bool up = false;
  for (int waited = 0; waited < kWaitMs && !up; waited += 10) {
    up =
        ReadFile(dir + "/srv.log")
            .find("Bind on port: " + std::to_string(port)) != std::string::npos;
    if (!up) SleepMs(10);
    if (Ended(server)) break;
  }
  if (!up) {
    std::fprintf(stderr, "netsrv did not start in %s\n", dir.c_str());
    StopAndForgetAll();
    return 1;
  }
  g_server = qv::ParseDottedAddress("127.0.0.1");
  g_port = static_cast<uint16_t>((port & 0xFF) << 8 | port >> 8);

  Load load(most);
  std::vector<Step> results;
  for (int target : steps) {
    // Opens sessions up to the step, a batch per round.
    const double setup0 = CpuSeconds(server->pid);
    const int64_t limit = NowNs() + 120000000000LL;
    while ((load.Ready() < target) && NowNs() < limit) {
      int started = 0;
      while (load.Size() < target && started < kLoginBatch) {
        load.Add("ld" + std::to_string(load.Size()));
        ++started;
      }
      load.Serve(5);
    }
    // Lets the logins' answers and the first keep-alives settle.
    for (int64_t end = NowNs() + 1500000000LL; NowNs() < end;) load.Serve(5);
    // The pair is the last two sessions opened: the server's walks over its
    // connected abonents meet them last, as they meet a busy pair that
    // logged in after everybody else.
    const double setupCpu = CpuSeconds(server->pid) - setup0;
    Step step = Measure(load, load.At(load.Size() - 2),
                        load.At(load.Size() - 1), count, server->pid);
    step.setupCpu = setupCpu;
    if (probe) {
      Session& newest = load.At(load.Size() - 1);
      const long before = newest.lists;
      Control(newest, std::string(qv::kAttachText, qv::kAttachLength));
      for (int64_t end = NowNs() + 3000000000LL;
           NowNs() < end && newest.lists == before;)
        load.Serve(5);
      step.probeLength = newest.lists > before ? newest.listLength : -1;
    }
    results.push_back(step);
    std::fprintf(stderr,
                 "%d abonents: %.3f s CPU, %ld routed, %d lost sessions\n",
                 step.abonents, step.cpu, step.routed, load.Dead());
  }

  std::printf(
      "load: %ld messages of %d bytes from one session to another "
      "per step\n\n",
      count, kPayload);
  std::printf(
      "| abonents | msgs/s   | netsrv CPU s | us per msg | "
      "us per datagram in | x vs first | setup CPU s |\n");
  std::printf(
      "|----------|----------|--------------|------------|"
      "--------------------|------------|-------------|\n");
  const double base =
      results.front().datagramsIn
          ? results.front().cpu * 1e6 / results.front().datagramsIn
          : 0;
  for (const Step& s : results) {
    const double perDatagram = s.datagramsIn ? s.cpu * 1e6 / s.datagramsIn : 0;
    std::printf(
        "| %8d | %8.0f | %12.3f | %10.2f | %18.2f | %10.2f | %11.3f |%s\n",
        s.abonents, s.routed / s.seconds, s.cpu,
        s.routed ? s.cpu * 1e6 / s.routed : 0, perDatagram,
        base > 0 ? perDatagram / base : 0, s.setupCpu,
        s.ok ? "" : " incomplete");
  }
  for (const Step& s : results) {
    if (s.probeLength == -2) continue;
    if (s.probeLength < 0)
      std::printf("attach at %d abonents: no list of present names came\n",
                  s.abonents);
    else
      std::printf("attach at %d abonents: a list of %ld bytes came\n",
                  s.abonents, s.probeLength);
  }
  StopAndForgetAll();
  if (!keep)
    std::system(("rm -rf " + dir).c_str());
  else
    std::fprintf(stderr, "run folder kept: %s\n", dir.c_str());
  return 0;
}

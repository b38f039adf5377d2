// The loss benchmark: the build's netsrv and two bench_node processes on
// 127.0.0.1, each node behind a lossy UDP proxy of our own (seeded drops in
// each direction, an optional fixed delay each way), with the link's repair
// scheme on and off; beside them, through the same proxy, ENet's reliable
// channel (100-byte packets, at most 64 unacknowledged).  One-way throughput
// and round trips at 0, 1, 2, 5 and 10 % loss, the same with 1 ms of delay,
// and mixed deployments.  Prints one table.  Every process it starts stops by
// itself (time limits and alarms) and is ended by its id at the latest when
// the stage ends.
//
//   qv_loss_bench [--count N] [--rtt N] [--off-count N] [--off-rtt N]
//                 [--enet-count N] [--seed N] [--losses 0,1,2,5,10]
#include <enet/enet.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <random>

#include "bench/bench_support.h"

namespace {

using namespace qvbench;

// Run sizes per scheme. The runs under loss with the scheme off are kept small because each case
// has a time limit: at about 17 msgs/s, 200 messages take about 12 s, while 20,000 would need
// nearly 20 minutes, far beyond the 240 s of kNodeLimitS.
struct Options {
  long count = 20000;       // one-way messages with the scheme on
  long rtt = 2000;          // round trips with the scheme on, and ENet's
  long offCount = 20000;    // one-way messages with the scheme off, no loss
  long offLossCount = 200;  // ... with loss (about 17 msgs/s at 10 %)
  long offRtt = 100;        // round trips with the scheme off under loss
  long enetCount = 20000;
  uint32_t seed = 17;
  std::vector<int> losses = {0, 1, 2, 5, 10};
};

// Size of each ENet packet. In the one-way run its first bytes carry the packet's number, so it
// must stay at least as large as a long.
constexpr int kPayload = 100;
constexpr int kEnetWindow = 64;

// ---- The lossy proxy
// ---------------------------------------------------------

int Bound() {
  // Port 0 in the address lets the kernel choose a free port, which PortOf reads back. A failed
  // bind closes the socket and gives -1.
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  // 8 MiB each way, so that bursts queue in the socket and the drops measured are the proxy's own.
  // The FORCE options may exceed the system's limit but need a privilege; the results are ignored,
  // so without it the default sizes stay.
  int size = 8 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
  setsockopt(s, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
  return s;
}

int PortOf(int s) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// A datagram waiting out its delay. `due` is in microseconds of the monotonic clock, and the bytes
// are a copy because the proxy's buffer is reused by the next receive.
struct Held {
  int64_t due;
  int socket;
  sockaddr_in to;
  std::vector<unsigned char> bytes;
};

// Forwards between clients at its front port and the server at
// `serverPort`, one upstream socket per client so that the server tells
// them apart.  Drops `lossPct` % of the datagrams each way (two seeded
// generators), holds each for `delayUs` before it goes on.  Runs until
// killed or its alarm.
[[noreturn]] void ProxyLoop(int front, int serverPort, int lossPct, int delayUs,
                            uint32_t seed) {
  // One generator per direction, so that the traffic one way does not shift the drops of the
  // other. Seed 17 gives 17 for up and 17 * 7919 + 1 = 134624 for down.
  std::mt19937 up(seed), down(seed * 7919u + 1);
  // 2 % becomes 200, and a draw modulo 10,000 below 200 drops the datagram; at 0 % no draw is
  // below the limit.
  const uint32_t limit = static_cast<uint32_t>(lossPct) * 100;  // of 10,000
  // The two maps are inverses and gain an entry together: the first finds the socket for a
  // client's datagram, the second the client for a reply arriving on that socket.
  std::map<uint64_t, int> upstream;   // client -> socket
  std::map<int, sockaddr_in> client;  // socket -> client
  // Every datagram gets the same delay, so the order of arrival is also the order of `due` and
  // looking at the front alone is enough. Delays that differ would need a sorted queue.
  std::deque<Held> held;
  const sockaddr_in server = Loopback(serverPort);
  unsigned char buffer[65536];
  // Sends or queues what is in `buffer` at the moment of the call, so it must run before the next
  // receive overwrites it.
  auto pass = [&](int socket, const sockaddr_in& to, int length) {
    if (delayUs == 0) {
      sendto(socket, buffer, length, 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
      return;
    }
    held.push_back(Held{NowNs() / 1000 + delayUs, socket, to,
                        std::vector<unsigned char>(buffer, buffer + length)});
  };
  for (;;) {
    // Rebuilt each round because new clients add sockets. A socket added while this round's
    // datagrams are read is polled from the next round on.
    std::vector<pollfd> fds;
    fds.push_back(pollfd{front, POLLIN, 0});
    for (const auto& c : client) fds.push_back(pollfd{c.first, POLLIN, 0});
    int wait = 100;
    if (!held.empty()) {
      const int64_t left = held.front().due - NowNs() / 1000;
      // Microseconds are rounded up to whole milliseconds: 1 left waits 1 ms, 1001 left waits 2
      // ms. Rounding down would turn the last part of a millisecond into a busy loop of zero
      // waits.
      wait = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
    }
    poll(fds.data(), fds.size(), wait);
    const int64_t now = NowNs() / 1000;
    // `now` is taken after the poll, so datagrams that fell due during the wait leave here, before
    // new ones are read.
    while (!held.empty() && held.front().due <= now) {
      const Held& h = held.front();
      sendto(h.socket, h.bytes.data(), h.bytes.size(), 0,
             reinterpret_cast<const sockaddr*>(&h.to), sizeof h.to);
      held.pop_front();
    }
    for (const pollfd& p : fds) {
      if (!(p.revents & POLLIN)) continue;
      // At most 256 datagrams per socket and round, so that one busy sender cannot hold up the
      // other sockets or the datagrams that are due.
      for (int burst = 0; burst < 256; ++burst) {
        sockaddr_in from{};
        socklen_t n = sizeof from;
        // The sockets are blocking; MSG_DONTWAIT makes an empty one return a negative length,
        // which ends the burst.
        int length =
            static_cast<int>(recvfrom(p.fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &n));
        if (length < 0) break;
        if (p.fd == front) {
          // Address and port packed into one number, the port in the low 16 bits. Both stay in
          // network order, which is enough for comparing.
          const uint64_t key =
              uint64_t(from.sin_addr.s_addr) << 16 | from.sin_port;
          auto it = upstream.find(key);
          if (it == upstream.end()) {
            // The client is registered before the loss is drawn, so it has its upstream socket
            // even when its first datagram is dropped.
            int s = Bound();
            it = upstream.emplace(key, s).first;
            client[s] = from;
          }
          // Exactly one draw per datagram, dropped or not, so the nth datagram in this direction
          // meets the same fate in each run with the same seed.
          if (up() % 10000 < limit) continue;
          pass(it->second, server, length);
        } else {
          if (down() % 10000 < limit) continue;
          // Replies leave through the front socket, so the client sees them come from the address
          // it sent to.
          pass(front, client[p.fd], length);
        }
      }
    }
  }
}

struct Proxy {
  pid_t pid = 0;
  int port = 0;
};

// Binds the front socket before the fork: the parent then knows the port at once, and datagrams
// that arrive before the child polls wait in the socket.
Proxy StartProxy(int serverPort, int lossPct, int delayUs, uint32_t seed) {
  Proxy proxy;
  int front = Bound();
  proxy.port = PortOf(front);
  proxy.pid = fork();
  if (proxy.pid == 0) {
    // ProxyLoop does not return, so the child stays out of the parent's code; the alarm ends it
    // should the parent die without killing it.
    alarm(kNodeLimitS);
    ProxyLoop(front, serverPort, lossPct, delayUs, seed);
  }
  // The child holds its own copy of the socket, so closing this one leaves the port bound.
  close(front);
  return proxy;
}

void EndChild(pid_t pid) {
  // The guard matters: kill with 0 would signal the whole process group, and with -1, a failed
  // fork, every process this user may signal.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status;
  // Reaps the child, so that no zombie is left and its sockets are closed before the caller goes
  // on.
  waitpid(pid, &status, 0);
}

// ---- The netserver and its nodes
// ---------------------------------------------

struct Run {
  // Temporary folder with the server's configuration and log and the nodes' homes; the measuring
  // functions remove it at their end.
  std::string dir;
  int port = 0;
  // Owned by the list in bench_support.h: StopAndForgetAll deletes it, after which this pointer
  // must not be used.
  Process* server = nullptr;
};

// Prepares a fresh run folder, starts netsrv in it and waits until its log reports the bound port.
// False when the folder cannot be set up, the server ends early or kWaitMs passes. Repair is
// configured only when it is to be off.
bool StartServer(Run& run, bool repair) {
  char pattern[] = "/tmp/qvXXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  run.dir = pattern;
  if (symlink(QV_NETSRV_PATH, (run.dir + "/netsrv").c_str()) != 0) return false;
  run.port = FreePort();
  std::ofstream(run.dir + "/netsrv.ini")
      << "net_server on\nname bench\nport " << run.port << "\n"
      << (repair ? "" : "link_repair off\n");
  std::ofstream x(run.dir + "/netsrv.xml");
  x << "<NodeConfig>\n";
  // The one-way run logs in as src1 and dst1, the round trips as rtta and rttb; a new node name
  // must be added here too.
  for (const char* login : {"src1", "dst1", "rtta", "rttb"})
    x << "  <Abonent login=\"" << login << "\" pass=\"pw\"/>\n";
  x << "</NodeConfig>\n";
  // Writes the file out before the server is started; left open, its text could still sit in the
  // stream's buffer when netsrv reads it.
  x.close();
  run.server = Spawn({run.dir + "/netsrv", "-l" + run.dir + "/srv.log"},
                     run.dir, run.dir + "/srv.out", run.dir + "/srv.err");
  // Connecting earlier would race the bind, so the log is read every 10 ms for its message.
  for (int waited = 0; waited < kWaitMs; waited += 10) {
    if (ReadFile(run.dir + "/srv.log").find("Bind on port: ") !=
        std::string::npos)
      return true;
    if (Ended(run.server)) return false;
    SleepMs(10);
  }
  return false;
}

// Starts a bench_node in a home folder of its own. `port` is the proxy's, not the server's, which
// is what puts the node behind the loss; `role` follows the common arguments.
Process* StartNode(Run& run, int port, bool repair, const std::string& login,
                   const std::vector<std::string>& role) {
  const std::string home = run.dir + "/n_" + login;
  mkdir(home.c_str(), 0755);
  std::vector<std::string> argv = {
      QV_BENCH_NODE_PATH,   login, "pw",
      std::to_string(port), "1",   std::to_string(kNodeLimitS)};
  argv.insert(argv.end(), role.begin(), role.end());
  // The child takes over this process's environment at the fork, so the variable is set just
  // before Spawn and removed just after it; otherwise it would reach nodes started later with
  // repair on.
  if (!repair) setenv("QV_LINK_REPAIR", "0", 1);
  Process* p = Spawn(argv, home, home + "/out", home + "/err");
  unsetenv("QV_LINK_REPAIR");
  return p;
}

// One network condition and deployment. Server and nodes switch separately so that mixed
// deployments can be measured; the ENet runs use only the loss and the delay.
struct Case {
  int loss = 0;
  int delayUs = 0;
  bool serverRepair = true;
  bool nodeRepair = true;
};

// A figure, or the reason there is none: when `note` is not empty the table prints it in place of
// the rate.
struct OneWayFigure {
  double rate = 0;     // msgs/s
  bool clean = false;  // every message once and in order
  std::string note;
};

// count messages node -> netsrv -> node, both nodes behind the proxy.
OneWayFigure QvOneWay(const Case& c, long count, uint32_t seed) {
  // Each message crosses the proxy twice, into netsrv and out again. At 2 % loss a single attempt
  // gets through with 0.98 * 0.98, about 96 %, and 1 ms of delay adds at least 2 ms to its way.
  OneWayFigure f;
  Run run;
  if (!StartServer(run, c.serverRepair)) {
    f.note = "netsrv did not start";
    StopAndForgetAll();
    return f;
  }
  Proxy proxy = StartProxy(run.port, c.loss, c.delayUs, seed);
  Process* sink = StartNode(run, proxy.port, c.nodeRepair, "dst1",
                            {"sink", std::to_string(count)});
  // The sender starts only once the sink has reported itself ready, so that no message goes to a
  // node not yet logged in.
  if (!WaitText(sink, "ready")) {
    f.note = "dst1 was not admitted";
  } else {
    Process* src = StartNode(run, proxy.port, c.nodeRepair, "src1",
                             {"send", "dst1#AQA", std::to_string(count)});
    WaitEnd(sink, kNodeLimitS * 1000);
    std::string why;
    std::vector<long long> got = Result(sink, &why);
    // The sink is done first; the sender gets 2 s more to write its own result line before that is
    // read.
    WaitEnd(src, 2000);
    std::vector<long long> sent = Result(src, &why);
    if (got.size() >= 4 && sent.size() >= 3 && got[0] == count) {
      // From the sender's second value to the sink's third, both in nanoseconds, so both must come
      // from one clock: 20,000 messages over 2,000,000,000 ns give 10,000 msgs/s.
      f.rate = count / ((got[2] - sent[1]) / 1e9);
      f.clean = got[3] == 0;
    } else {
      f.note = "incomplete: " + why;
    }
  }
  // From here `sink` and the server's record are deleted. The folder goes last, when the processes
  // writing to it have ended.
  StopAndForgetAll();
  EndChild(proxy.pid);
  std::system(("rm -rf " + run.dir).c_str());
  return f;
}

struct RttFigure {
  double median = 0, p99 = 0;  // us
  std::string note;
};

RttFigure QvRoundTrip(const Case& c, long count, uint32_t seed) {
  // Same course as QvOneWay with an echoing node. A round trip crosses the proxy four times, so 1
  // ms of delay puts it at 4 ms or more.
  RttFigure f;
  Run run;
  if (!StartServer(run, c.serverRepair)) {
    f.note = "netsrv did not start";
    StopAndForgetAll();
    return f;
  }
  Proxy proxy = StartProxy(run.port, c.loss, c.delayUs, seed);
  Process* echo = StartNode(run, proxy.port, c.nodeRepair, "rttb", {"echo"});
  if (!WaitText(echo, "ready")) {
    f.note = "rttb was not admitted";
  } else {
    Process* ping = StartNode(run, proxy.port, c.nodeRepair, "rtta",
                              {"ping", "rttb#AQA", std::to_string(count)});
    WaitEnd(ping, kNodeLimitS * 1000);
    std::string why;
    std::vector<long long> r = Result(ping, &why);
    if (r.size() >= 5) {
      // The node reports nanoseconds, the table shows microseconds: 150,000 becomes 150.
      f.median = r[1] / 1e3;
      f.p99 = r[2] / 1e3;
    } else {
      f.note = "incomplete: " + why;
    }
  }
  StopAndForgetAll();
  EndChild(proxy.pid);
  std::system(("rm -rf " + run.dir).c_str());
  return f;
}

// ---- ENet's reliable channel
// -------------------------------------------------

// The ENet side that takes the packets: counts them (checking their numbers
// for order) and says "done" once it has `count`, or echoes every packet.
[[noreturn]] void EnetServer(int port, long count, bool echo) {
  // The loop below has no exit: this process ends by EndChild or, failing that, by this alarm.
  alarm(kNodeLimitS);
  ENetAddress address{};
  enet_address_set_host(&address, "127.0.0.1");
  address.port = static_cast<enet_uint16>(port);
  // Room for four peers with one channel each; the zeros leave the bandwidth unlimited in both
  // directions.
  ENetHost* host = enet_host_create(&address, 4, 1, 0, 0);
  if (host == nullptr) _exit(1);
  long got = 0, lastNumber = 0, outOfOrder = 0;
  for (;;) {
    ENetEvent event;
    if (enet_host_service(host, &event, 100) <= 0) continue;
    if (event.type != ENET_EVENT_TYPE_RECEIVE) continue;
    ENetPacket* packet = event.packet;
    if (echo) {
      // enet_packet_create copies the bytes, so the received packet can be destroyed below while
      // the echo is still queued.
      enet_peer_send(event.peer, 0,
                     enet_packet_create(packet->data, packet->dataLength,
                                        ENET_PACKET_FLAG_RELIABLE));
    } else {
      long number = 0;
      std::memcpy(&number, packet->data, sizeof number);
      // Numbers start at 1. After 1, 2, 4 the 4 counts once, and a following 5 is in order again
      // because the comparison moves on to the last number seen.
      if (number != lastNumber + 1) ++outOfOrder;
      lastNumber = number;
      // Equality, so "done" is sent once. The closing zero byte goes with it, as the client reads
      // the packet as a string. The loop keeps running afterwards because ENet resends a lost
      // "done" only while the host is being serviced.
      if (++got == count) {
        char done[32];
        std::snprintf(done, sizeof done, "done %ld", outOfOrder);
        enet_peer_send(event.peer, 0,
                       enet_packet_create(done, std::strlen(done) + 1,
                                          ENET_PACKET_FLAG_RELIABLE));
      }
    }
    enet_packet_destroy(packet);
  }
}

// Connects through `port`, the proxy's. The handshake and its repeats under loss advance only
// inside enet_host_service, hence the loop; after 30 s it gives nullptr. The peer belongs to the
// host and goes with it.
ENetPeer* EnetConnect(ENetHost* host, int port) {
  ENetAddress address{};
  enet_address_set_host(&address, "127.0.0.1");
  address.port = static_cast<enet_uint16>(port);
  ENetPeer* peer = enet_host_connect(host, &address, 1, 0);
  const int64_t end = NowNs() + 30 * 1000000000LL;
  while (NowNs() < end) {
    ENetEvent event;
    if (enet_host_service(host, &event, 10) > 0 &&
        event.type == ENET_EVENT_TYPE_CONNECT)
      return peer;
  }
  return nullptr;
}

// Packets sent but not acknowledged plus those still queued. Without the second list the sender
// would see an empty window until the next service call and queue the whole run at once.
size_t InFlight(ENetPeer* peer) {
  return enet_list_size(&peer->sentReliableCommands) +
         enet_list_size(&peer->outgoingCommands);
}

OneWayFigure EnetOneWay(const Case& c, long count, uint32_t seed) {
  // Here client and server talk directly, so a packet crosses the proxy once, not twice as in
  // QvOneWay. Server and proxy are plain forks outside the list of Spawn and are ended through
  // EndChild.
  OneWayFigure f;
  const int serverPort = FreePort();
  pid_t server = fork();
  if (server == 0) EnetServer(serverPort, count, false);
  Proxy proxy = StartProxy(serverPort, c.loss, c.delayUs, seed);
  ENetHost* host = enet_host_create(nullptr, 1, 1, 0, 0);
  ENetPeer* peer = host ? EnetConnect(host, proxy.port) : nullptr;
  if (peer == nullptr) {
    f.note = "no ENet connection";
  } else {
    unsigned char data[kPayload] = {};
    long sent = 0;
    bool done = false;
    const int64_t t0 = NowNs();
    // 200 s, below the 240 s alarms of the server and the proxy, so that a stalled run ends here
    // with a note.
    const int64_t end = t0 + 200 * 1000000000LL;
    while (!done && NowNs() < end) {
      while (sent < count && InFlight(peer) < kEnetWindow) {
        // Counts from 1, as the server's check expects.
        long number = ++sent;
        std::memcpy(data, &number, sizeof number);
        enet_peer_send(
            peer, 0,
            enet_packet_create(data, sizeof data, ENET_PACKET_FLAG_RELIABLE));
      }
      ENetEvent event;
      // A wait of 0 still sends what is queued and takes the acknowledgements, which is what opens
      // the window again.
      while (enet_host_service(host, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
          const char* text = reinterpret_cast<const char*>(event.packet->data);
          if (std::strncmp(text, "done ", 5) == 0) {
            done = true;
            f.clean = std::atol(text + 5) == 0;
          }
          enet_packet_destroy(event.packet);
        }
      }
      // The window is full: the acknowledgements are taken as soon as they
      // come (ENet ends a wait only for an event, not for an
      // acknowledgement, so it is not given one).
      if (sent < count && InFlight(peer) >= kEnetWindow &&
          enet_host_service(host, &event, 0) > 0 &&
          event.type == ENET_EVENT_TYPE_RECEIVE)
        enet_packet_destroy(event.packet);
    }
    // The clock stops when "done" is back, so the rate includes the server's answer on its way
    // through the proxy.
    if (done)
      f.rate = count / ((NowNs() - t0) / 1e9);
    else
      f.note = "ENet did not finish";
  }
  if (host) enet_host_destroy(host);
  EndChild(proxy.pid);
  EndChild(server);
  return f;
}

RttFigure EnetRoundTrip(const Case& c, long count, uint32_t seed) {
  // One packet at a time: the next is sent only when the echo is back. A trip crosses the proxy
  // twice, against four times in QvRoundTrip.
  RttFigure f;
  const int serverPort = FreePort();
  pid_t server = fork();
  // The count is not used when echoing, so 0 will do.
  if (server == 0) EnetServer(serverPort, 0, true);
  Proxy proxy = StartProxy(serverPort, c.loss, c.delayUs, seed);
  ENetHost* host = enet_host_create(nullptr, 1, 1, 0, 0);
  ENetPeer* peer = host ? EnetConnect(host, proxy.port) : nullptr;
  std::vector<int64_t> rtt;
  if (peer == nullptr) {
    f.note = "no ENet connection";
  } else {
    unsigned char data[kPayload] = {};
    for (long i = 0; i < count; ++i) {
      const int64_t t0 = NowNs();
      enet_peer_send(
          peer, 0,
          enet_packet_create(data, sizeof data, ENET_PACKET_FLAG_RELIABLE));
      bool back = false;
      while (!back && NowNs() - t0 < 30 * 1000000000LL) {
        ENetEvent event;
        if (enet_host_service(host, &event, 1) > 0 &&
            event.type == ENET_EVENT_TYPE_RECEIVE) {
          back = true;
          enet_packet_destroy(event.packet);
        }
      }
      // A trip without an echo in 30 s ends the run; going on could take the late echo for the
      // answer to the next packet.
      if (!back) break;
      rtt.push_back(NowNs() - t0);
    }
  }
  // Only a full set gives figures, since leaving out the lost trips would flatter the result. Of
  // 2000 sorted times the median is index 1000 and the p99 index 1980.
  if (rtt.size() == static_cast<size_t>(count) && !rtt.empty()) {
    std::sort(rtt.begin(), rtt.end());
    f.median = rtt[rtt.size() / 2] / 1e3;
    f.p99 = rtt[rtt.size() * 99 / 100] / 1e3;
  } else if (f.note.empty()) {
    f.note = "ENet round trips incomplete";
  }
  if (host) enet_host_destroy(host);
  EndChild(proxy.pid);
  EndChild(server);
  return f;
}

// ---- The table
// ---------------------------------------------------------------

std::string Rate(const OneWayFigure& f) {
  // Notes are cut to 40 characters, which with the brackets fit the buffer. A complete run whose
  // messages were not clean keeps its rate, marked ORDER!.
  char text[64];
  if (!f.note.empty())
    std::snprintf(text, sizeof text, "(%s)", f.note.substr(0, 40).c_str());
  else
    std::snprintf(text, sizeof text, "%.0f%s", f.rate,
                  f.clean ? "" : " ORDER!");
  return text;
}

std::string Rtt(const RttFigure& f) {
  char text[64];
  if (!f.note.empty())
    std::snprintf(text, sizeof text, "(%s)", f.note.substr(0, 40).c_str());
  else
    std::snprintf(text, sizeof text, "%.0f / %.0f", f.median, f.p99);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves `i` past it; a missing or non-numeric value gives 0.
    auto next = [&]() { return i + 1 < argc ? std::atol(argv[++i]) : 0L; };
    if (a == "--count")
      o.count = next();
    else if (a == "--rtt")
      o.rtt = next();
    else if (a == "--off-count")
      o.offCount = next();
    else if (a == "--off-loss-count")
      o.offLossCount = next();
    else if (a == "--off-rtt")
      o.offRtt = next();
    else if (a == "--enet-count")
      o.enetCount = next();
    else if (a == "--seed")
      o.seed = static_cast<uint32_t>(next());
    else if (a == "--losses" && i + 1 < argc) {
      // The given list replaces the defaults: "0,5" leaves just the rows for 0 and 5 %.
      o.losses.clear();
      std::istringstream in(argv[++i]);
      std::string item;
      while (std::getline(in, item, ','))
        o.losses.push_back(std::atoi(item.c_str()));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--count N] [--rtt N] [--off-count N] "
                   "[--off-loss-count N] [--off-rtt N] [--enet-count N] "
                   "[--seed N] [--losses 0,1,2,5,10]\n",
                   argv[0]);
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, EndStartedAndQuit);
  signal(SIGTERM, EndStartedAndQuit);
  // Done once before any fork, so the ENet servers inherit the initialized library.
  if (enet_initialize() != 0) {
    std::fprintf(stderr, "ENet did not start\n");
    return 1;
  }
  std::printf(
      "one-way: msgs/s (node -> netsrv -> node; ENet client -> server), "
      "round trip: median / p99 us; seed %u\n"
      "repair on: %ld msgs, %ld round trips; off: %ld msgs (%ld under loss), "
      "%ld round trips under loss; ENet: %ld packets, %ld round trips\n\n",
      o.seed, o.count, o.rtt, o.offCount, o.offLossCount, o.offRtt, o.enetCount,
      o.rtt);
  std::printf("| %-22s | %12s | %12s | %12s | %16s | %16s | %16s |\n",
              "loss each way", "on msgs/s", "off msgs/s", "ENet msgs/s",
              "on rtt", "off rtt", "ENet rtt");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(24, '-').c_str(),
              std::string(14, '-').c_str(), std::string(14, '-').c_str(),
              std::string(14, '-').c_str(), std::string(18, '-').c_str(),
              std::string(18, '-').c_str(), std::string(18, '-').c_str());
  // A row can take minutes, so the output is flushed here and after each row to show progress in a
  // pipe or file as well.
  std::fflush(stdout);
  auto row = [&](int loss, int delayUs) {
    Case on{loss, delayUs, true, true};
    Case off{loss, delayUs, false, false};
    // One seed for all six runs of a row, and another per condition: with the default 17, 2 % loss
    // gives 17 + 62 = 79, and with 1 ms of delay 1079.
    const uint32_t seed = o.seed + static_cast<uint32_t>(loss * 31 + delayUs);
    OneWayFigure a = QvOneWay(on, o.count, seed);
    // Without loss the scheme is not needed to finish, so the full counts are used; under loss the
    // small ones.
    OneWayFigure b =
        QvOneWay(off, loss == 0 ? o.offCount : o.offLossCount, seed);
    OneWayFigure e = EnetOneWay(on, o.enetCount, seed);
    RttFigure ra = QvRoundTrip(on, o.rtt, seed);
    RttFigure rb = QvRoundTrip(off, loss == 0 ? o.rtt : o.offRtt, seed);
    RttFigure re = EnetRoundTrip(on, o.rtt, seed);
    char what[32];
    // The delay's label is fixed text that fits only 1000 us; another delay needs another label.
    std::snprintf(what, sizeof what, "%d %%%s", loss,
                  delayUs ? ", 1 ms per hop" : "");
    std::printf("| %-22s | %12s | %12s | %12s | %16s | %16s | %16s |\n", what,
                Rate(a).c_str(), Rate(b).c_str(), Rate(e).c_str(),
                Rtt(ra).c_str(), Rtt(rb).c_str(), Rtt(re).c_str());
    std::fflush(stdout);
  };
  for (int loss : o.losses) row(loss, 0);
  for (int loss : {2, 10}) row(loss, 1000);
  // Mixed deployments: the scheme on one end only.
  std::printf("\nmixed deployments, one-way msgs/s (%ld msgs):\n\n", o.count);
  std::printf("| %-40s | %12s | %12s |\n", "deployment", "0 % loss",
              "2 % loss");
  std::printf("|%s|%s|%s|\n", std::string(42, '-').c_str(),
              std::string(14, '-').c_str(), std::string(14, '-').c_str());
  for (bool serverOn : {true, false}) {
    // The nodes get the opposite of the server's setting, so that exactly one end has the scheme.
    Case c0{0, 0, serverOn, !serverOn};
    Case c2{2, 0, serverOn, !serverOn};
    OneWayFigure a = QvOneWay(c0, o.count, o.seed);
    OneWayFigure b = QvOneWay(c2, o.count, o.seed);
    std::printf("| %-40s | %12s | %12s |\n",
                serverOn ? "netsrv on, nodes off" : "netsrv off, nodes on",
                Rate(a).c_str(), Rate(b).c_str());
    std::fflush(stdout);
  }
  enet_deinitialize();
  return 0;
}

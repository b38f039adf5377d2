// The whole-system benchmark: the build's netsrv, started from a temporary
// run folder, and node processes (bench_node) on 127.0.0.1; beside them, as
// the limit, a plain UDP relay without any logic that forwards datagrams of
// the same size with the same window of 64 and an acknowledgement on every
// fourth.  Prints one table.  Every process it starts stops by itself (time
// limits and alarms) and is ended by its id at the latest when the run ends.
//
//   qv_relay_bench [--runs N] [--count N] [--rtt N] [--fan N] [--bcast N]
//                  [--keep] [--repair-off]
//                  [--stages oneway,rtt,fanin,bcast,file,relay]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "foundation/scramble.h"
#include "message/tcontainer.h"
#include "transport/link_format.h"

namespace {

using namespace qvbench;

// ---- Settings of one run -------------------------------------------------

struct Options {
  // main refuses a number below 1 here and in the four message counts, so the stages may divide by
  // these counts without a check of their own.
  int runs = 3;
  long count = 20000;  // one-way messages
  long rtt = 10000;    // round trips
  long fan = 300;      // messages from each of the 100 fan-in nodes
  long bcast = 2000;   // broadcast messages to the 50 workstations
  bool keep = false;   // keep the run folder
  bool repair = true;  // the link's repair scheme on both ends
  std::string stages = "oneway,rtt,fanin,bcast,file,relay";
  // The list and the name are both wrapped in commas, so only a whole entry matches: "rtt" is
  // found in ",oneway,rtt," but "one" is not. A blank after a comma becomes part of the entry and
  // keeps it from matching, and an unknown name selects nothing.
  bool Has(const char* stage) const {
    return ("," + stages + ",").find(std::string(",") + stage + ",") !=
           std::string::npos;
  }
};

// The table's row labels in main spell out "100 nodes" and "50 workstations" as plain text, so a
// change of either constant needs a change there too.
constexpr int kFanNodes = 100;
constexpr int kWorkstations = 50;
constexpr int kPayload = 100;
// The window and the acknowledgement step come from the link's own constants, so that the plain
// relay keeps the same pace rules as the nodes it is compared with.
constexpr int kWindow = qv::kLinkWindow;
constexpr int kAckEvery = qv::kLinkAckCount;
// This must stay a multiple of 4096, because FileTransfer writes whole chunks of that size while
// the MB/s figures are worked out from this constant.
constexpr long kFileBytes = 1024 * 1024;

// ---- The run folder and the server -----------------------------------------

struct Run {
  std::string dir;
  std::string node;  // path of bench_node
  bool repair = true;
  int port = 0;
  Process* server = nullptr;
  std::string failure;  // the first thing that went wrong
};

// The number is padded to three digits, so 7 with the stem "fan" gives "fan007". The registry and
// the stages both build their logins here and therefore agree.
std::string Name(const char* stem, int i) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%03d", stem, i);
  return text;
}

// Every login that a stage passes to StartNode has to be listed here, with the password "pw" that
// StartNode hands over. A new role needs an entry before its stage can run.
void WriteRegistry(const std::string& path) {
  std::ofstream x(path);
  x << "<NodeConfig>\n";
  for (const char* login :
       {"src1", "dst1", "rtta", "rttb", "fsink", "bsrc", "fsrv"})
    x << "  <Abonent login=\"" << login << "\" pass=\"pw\"/>\n";
  for (int i = 1; i <= kFanNodes; ++i)
    x << "  <Abonent login=\"" << Name("fan", i) << "\" pass=\"pw\"/>\n";
  for (int i = 1; i <= kWorkstations; ++i)
    x << "  <Arm login=\"" << Name("ws", i) << "\" pass=\"pw\"/>\n";
  // Sending a file takes the right to write configuration files.
  x << "  <Arm login=\"fput\" pass=\"pw\" cfgwrite=\"true\"/>\n";
  x << "</NodeConfig>\n";
}

// Starting counts as done only when the server has reported its port in one of its three outputs.
// The result is false if the folder or link can't be made, the process ends early or the time runs
// out.
bool StartServer(Run& run) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/qvXXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  run.dir = pattern;
  if (symlink(QV_NETSRV_PATH, (run.dir + "/netsrv").c_str()) != 0) return false;
  run.port = FreePort();
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the settings file before the server is spawned. The frame bound of 100,000 covers the
  // fan-in total up to --fan 1000, since 100 nodes x 1000 messages reach it exactly.
  std::ofstream(run.dir + "/netsrv.ini")
      << "net_server on\nname bench\nport " << run.port << "\n"
      << (run.repair ? "" : "link_repair off\n")
      // The fan-in stage queues up to 30,000 frames for its one receiver,
      // beyond the receiver queue's default bound.
      << "queue_frames 100000\nqueue_bytes 67108864\n";
  WriteRegistry(run.dir + "/netsrv.xml");
  run.server = Spawn({run.dir + "/netsrv", "-l" + run.dir + "/srv.log"},
                     run.dir, run.dir + "/srv.out", run.dir + "/srv.err");
  // Only the sleeps are counted, not the time for reading the files, so the real limit lies
  // somewhat above kWaitMs.
  for (int waited = 0; waited < kWaitMs; waited += 10) {
    std::string all = ReadFile(run.dir + "/srv.err") +
                      ReadFile(run.dir + "/srv.out") +
                      ReadFile(run.dir + "/srv.log");
    if (all.find("Bind on port: " + std::to_string(run.port)) !=
        std::string::npos)
      return true;
    if (Ended(run.server)) return false;
    SleepMs(10);
  }
  return false;
}

// Starts a node in a folder of its own below the run folder.
Process* StartNode(Run& run, const std::string& login, int hostId,
                   const std::vector<std::string>& role) {
  const std::string home = run.dir + "/n_" + login;
  // The result is ignored on purpose of reuse: a login started a second time finds its folder
  // already there. FileTransfer depends on this, as it fills the folder of "fput" before the first
  // start and starts that login twice.
  mkdir(home.c_str(), 0755);
  // The order is fixed by position: login, password, port, host id and time limit, then the words
  // of the role.
  std::vector<std::string> argv = {run.node,
                                   login,
                                   "pw",
                                   std::to_string(run.port),
                                   std::to_string(hostId),
                                   std::to_string(kNodeLimitS)};
  argv.insert(argv.end(), role.begin(), role.end());
  return Spawn(argv, home, home + "/out", home + "/err");
}

// The full name the server gives a plain abonent with host id 1 (the host
// code of 1 is "AQA"), and the beginning of a workstation's.
std::string Plain(const std::string& login) { return login + "#AQA"; }
std::string Workstation(const std::string& login) { return login + "!"; }

// The result is false in every case, so a stage can report and leave in one statement. Only the
// first message is kept, because later stages still run after a failure and may fail as a
// consequence of it.
bool Fail(Run& run, const std::string& what) {
  if (run.failure.empty()) run.failure = what;
  return false;
}

// ---- The stages over the netserver
// -------------------------------------------

struct Figures {
  // A figure stays 0 when its stage was not chosen or failed. Row doesn't leave such zeros out, so
  // they enter the median.
  double oneWay = 0;      // msgs/s
  double rttMedian = 0;   // us
  double rttP99 = 0;      // us
  double fanIn = 0;       // msgs/s
  double broadcast = 0;   // deliveries/s
  double cpuPer100k = 0;  // netsrv CPU s per 100,000 routed messages
  double cpuPer100kFan = 0;
  double putMBs = 0;  // MB/s
  double getMBs = 0;
  double relayOneWay = 0;
  double relayRttMedian = 0;
  double relayRttP99 = 0;
  // The drop counts are doubles like the rates, because Row reaches each figure through one
  // pointer-to-member type.
  double oneWayDrops = 0;  // UDP receive-buffer drops during the stage
  double fanInDrops = 0;
  double broadcastDrops = 0;
  double fanInServerDrops = 0;  // of those, on the netsrv socket
  // The one-way, fan-in and broadcast stages add to this sum, each from the fourth number of a
  // sink's result if there is one.
  double outOfOrder = 0;  // messages taken out of order or twice, all stages
  std::string notes;
};

// The sink must be ready before the sender starts, otherwise the first messages would have no
// receiver. The rate runs from the sender's first time stamp to the sink's last, so both processes
// have to report times of the same clock.
bool OneWay(Run& run, const Options& o, Figures& f) {
  Process* sink = StartNode(run, "dst1", 1, {"sink", std::to_string(o.count)});
  if (!WaitText(sink, "ready")) return Fail(run, "dst1 was not admitted");
  // The CPU time and drop count are read after the sink's admission, so that its login is not
  // charged to the stage. The admission of the sender is still included.
  const double cpu0 = CpuSeconds(run.server->pid);
  const long drops0 = UdpReceiveDrops();
  Process* src = StartNode(run, "src1", 1,
                           {"send", Plain("dst1"), std::to_string(o.count)});
  // The sink gets the long limit because its end marks the end of the stage; the sender then needs
  // only a short wait to finish.
  WaitEnd(sink, kNodeLimitS * 1000);
  WaitEnd(src, kWaitMs);
  const double cpu1 = CpuSeconds(run.server->pid);
  f.oneWayDrops = UdpReceiveDrops() - drops0;
  std::string why;
  std::vector<long long> got = Result(sink, &why);
  std::vector<long long> sent = Result(src, &why);
  if (got.size() < 3 || sent.size() < 3 || got[0] < o.count)
    return Fail(run, "one-way: " + why);
  if (got.size() >= 4) f.outOfOrder += static_cast<double>(got[3]);
  // The times are in nanoseconds: 20,000 messages in 500,000,000 ns give 20000 / 0.5 = 40,000
  // msgs/s.
  f.oneWay = o.count / ((got[2] - sent[1]) / 1e9);
  // The CPU seconds are scaled to 100,000 messages, so 0.4 s spent on 20,000 messages becomes 2.0.
  f.cpuPer100k = (cpu1 - cpu0) * 100000.0 / o.count;
  return true;
}

bool RoundTrip(Run& run, const Options& o, Figures& f) {
  Process* echo = StartNode(run, "rttb", 1, {"echo"});
  if (!WaitText(echo, "ready")) return Fail(run, "rttb was not admitted");
  Process* ping =
      StartNode(run, "rtta", 1, {"ping", Plain("rttb"), std::to_string(o.rtt)});
  WaitEnd(ping, kNodeLimitS * 1000);
  // The echo role is given no message count to end on, so it is stopped here, before the result is
  // checked and the stage can return.
  Stop(echo);
  std::string why;
  std::vector<long long> r = Result(ping, &why);
  if (r.size() < 5) return Fail(run, "round trip: " + why);
  // Nanoseconds become microseconds, so a median of 85,000 is stored as 85.
  f.rttMedian = r[1] / 1e3;
  f.rttP99 = r[2] / 1e3;
  return true;
}

// All senders aim at one sink, which waits for the sum of their messages. The figure covers the
// span from the earliest first send of any node to the sink's last receipt, so the start-up of
// later nodes can fall inside it.
bool FanIn(Run& run, const Options& o, Figures& f) {
  const long total = o.fan * kFanNodes;
  Process* sink = StartNode(run, "fsink", 1, {"sink", std::to_string(total)});
  if (!WaitText(sink, "ready")) return Fail(run, "fsink was not admitted");
  const double cpu0 = CpuSeconds(run.server->pid);
  const long drops0 = UdpReceiveDrops();
  const long serverDrops0 = SocketDrops(run.port);
  std::vector<Process*> senders;
  for (int i = 1; i <= kFanNodes; ++i)
    senders.push_back(
        StartNode(run, Name("fan", i), 1,
                  {"send", Plain("fsink"), std::to_string(o.fan)}));
  WaitEnd(sink, kNodeLimitS * 1000);
  // The counters are read as soon as the sink has ended and before the senders are waited for,
  // which keeps that waiting time out of the readings.
  const double cpu1 = CpuSeconds(run.server->pid);
  f.fanInDrops = UdpReceiveDrops() - drops0;
  f.fanInServerDrops = SocketDrops(run.port) - serverDrops0;
  for (Process* p : senders) WaitEnd(p, kWaitMs);
  std::string why;
  std::vector<long long> got = Result(sink, &why);
  if (got.size() < 3 || got[0] < total) return Fail(run, "fan-in: " + why);
  if (got.size() >= 4) f.outOfOrder += static_cast<double>(got[3]);
  long long firstSend = 0;
  for (Process* p : senders) {
    std::vector<long long> s = Result(p, &why);
    if (s.size() < 3) return Fail(run, "fan-in sender: " + why);
    // Zero stands for "no sender seen yet"; after that the smallest time stamp wins, as the nodes
    // need not begin in the order they were started.
    if (firstSend == 0 || s[1] < firstSend) firstSend = s[1];
  }
  f.fanIn = total / ((got[2] - firstSend) / 1e9);
  f.cpuPer100kFan = (cpu1 - cpu0) * 100000.0 / total;
  return true;
}

bool Broadcast(Run& run, const Options& o, Figures& f) {
  // All workstations are started first and waited for afterwards, so their admissions overlap
  // instead of adding up.
  std::vector<Process*> sinks;
  for (int i = 1; i <= kWorkstations; ++i)
    sinks.push_back(
        StartNode(run, Name("ws", i), 1, {"sink", std::to_string(o.bcast)}));
  for (Process* p : sinks)
    if (!WaitText(p, "ready"))
      return Fail(run, "a workstation was not admitted");
  // The sender starts once every workstation is present for it: it waits
  // for each name before it sends.
  std::vector<std::string> role = {"send", "*", std::to_string(o.bcast)};
  // The names go behind the count as the list to wait for. Each is only the beginning of a full
  // name, such as "ws001!".
  for (int i = 1; i <= kWorkstations; ++i)
    role.push_back(Workstation(Name("ws", i)));
  const long drops0 = UdpReceiveDrops();
  Process* src = StartNode(run, "bsrc", 1, role);
  for (Process* p : sinks) WaitEnd(p, kNodeLimitS * 1000);
  f.broadcastDrops = UdpReceiveDrops() - drops0;
  WaitEnd(src, kWaitMs);
  std::string why;
  std::vector<long long> sent = Result(src, &why);
  if (sent.size() < 3) return Fail(run, "broadcast sender: " + why);
  long long last = 0;
  for (Process* p : sinks) {
    std::vector<long long> got = Result(p, &why);
    if (got.size() < 3 || got[0] < o.bcast)
      return Fail(run, "broadcast: " + why);
    if (got.size() >= 4) f.outOfOrder += static_cast<double>(got[3]);
    // The slowest workstation sets the end of the measurement, since the broadcast is complete
    // only when the last one has everything.
    last = std::max(last, got[2]);
  }
  // Each message counts once per receiver: 2000 messages to 50 workstations are 100,000
  // deliveries, and in 2 s that gives 50,000 per second.
  f.broadcast =
      static_cast<double>(o.bcast) * kWorkstations / ((last - sent[1]) / 1e9);
  return true;
}

// The node "fput" first puts a file to "fsrv" and then fetches that copy back under another name.
// Each direction is compared byte for byte with the source, and the second runs only if the first
// succeeded.
bool FileTransfer(Run& run, Figures& f) {
  Process* server = StartNode(run, "fsrv", 1, {"echo"});
  if (!WaitText(server, "ready")) return Fail(run, "fsrv was not admitted");
  const std::string home = run.dir + "/n_fput";
  mkdir(home.c_str(), 0755);
  {
    // The inner block closes the stream, so the whole file is on disk before the node that sends
    // it starts.
    std::ofstream big(home + "/big.bin", std::ios::binary);
    std::string chunk(4096, '\0');
    for (long at = 0; at < kFileBytes; at += 4096) {
      // The pattern repeats every 251 bytes, which doesn't divide 4096, so neighbouring chunks
      // differ and a swapped or repeated neighbour shows in the comparison. The first bytes are 0,
      // 131 and 11 (262 % 251).
      for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>((at + i) * 131 % 251);
      big.write(chunk.data(), chunk.size());
    }
  }
  Process* put =
      StartNode(run, "fput", 1, {"put", Plain("fsrv"), "big.bin", "got.bin"});
  WaitEnd(put, kNodeLimitS * 1000);
  std::string why;
  std::vector<long long> r = Result(put, &why);
  bool ok = true;
  if (r.size() < 3) {
    ok = Fail(run, "file put: " + why);
  } else {
    f.putMBs = (kFileBytes / 1048576.0) / ((r[2] - r[1]) / 1e9);
    if (ReadFile(home + "/big.bin") != ReadFile(run.dir + "/n_fsrv/got.bin")) {
      // A wrong copy must not leave a speed in the table, so the figure is taken back.
      f.putMBs = 0;
      ok = Fail(run, "file put: the copy differs from the file");
    }
  }
  if (ok) {
    // In both roles the local name comes before the remote one: "back.bin" is written in this
    // node's folder, while "got.bin" is what the put left with "fsrv".
    Process* get = StartNode(run, "fput", 1,
                             {"get", Plain("fsrv"), "back.bin", "got.bin"});
    WaitEnd(get, kNodeLimitS * 1000);
    r = Result(get, &why);
    if (r.size() < 3) {
      ok = Fail(run, "file get: " + why);
    } else {
      f.getMBs = (kFileBytes / 1048576.0) / ((r[2] - r[1]) / 1e9);
      if (ReadFile(home + "/big.bin") != ReadFile(home + "/back.bin")) {
        f.getMBs = 0;
        ok = Fail(run, "file get: the copy differs from the file");
      }
    }
  }
  Stop(server);
  return ok;
}

// ---- The plain relay
// -----------------------------------------------------------

int BoundSocket() {
  // The address keeps port 0, which lets the system pick a free port; PortOf reads it back. The
  // result is -1 if the bind fails.
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  int size = 1 << 20;
  // A larger receive buffer is requested so that a full window can wait in it while the reading
  // process is not scheduled. The system may grant less than asked.
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return s;
}

uint16_t PortOf(int s) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  return a.sin_port;  // network order
}

// The port is expected in network order, just as PortOf returns it. The send result is not looked
// at; a datagram that doesn't get through shows up as a time-out at the receiving end.
void SendTo(int s, uint16_t port, const void* bytes, int length) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = port;
  sendto(s, bytes, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// One datagram within `ms`, its length, or -1.  The wait is the socket's
// receive time-out, so that each datagram costs one call.
int ReceiveWithin(int s, void* bytes, int size, int ms, uint16_t* from) {
  // The time is split into seconds and microseconds, so 1500 ms becomes 1 s and 500,000 us. A
  // value of 0 would mean waiting without limit.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  socklen_t n = sizeof a;
  int r = static_cast<int>(
      recvfrom(s, bytes, size, 0, reinterpret_cast<sockaddr*>(&a), &n));
  if (from) *from = a.sin_port;
  return r;
}

// A datagram that is already waiting, its length, or -1.
int ReceiveWaiting(int s, void* bytes, int size) {
  // The flag makes just this call non-blocking and leaves the socket's receive time-out as it is.
  return static_cast<int>(recv(s, bytes, size, MSG_DONTWAIT));
}

// The same datagram a node sends for one 100-byte message: the link header
// and the scrambled frame.
std::vector<unsigned char> NodeDatagram() {
  std::vector<char> data(kPayload, 'd');
  qv::TContainer* b = qv::BuildFrameBlock(0, 1, "dst1#AQA", "src1#AQA", "bn",
                                          nullptr, data.data(), kPayload);
  uint32_t key[qv::kKeyWords];
  qv::MakeKey(key, "src1", "pw");
  // Scrambling begins behind the link header. The header stays plain, so RelayOneWay can write a
  // new sequence number into the finished datagram for each send.
  qv::Scramble(key, b->Data() + qv::kLinkHeaderSize,
               b->used - qv::kLinkHeaderSize);
  // The bytes are copied out before the block is freed; the copy includes the link header.
  std::vector<unsigned char> d(b->Data(), b->Data() + b->used);
  qv::TContainer::Free(b);
  return d;
}

// Forwards every datagram from one side to the other; ends after a second
// without traffic.
[[noreturn]] void RelayLoop(int relay, uint16_t a, uint16_t b) {
  // The buffer is larger than any UDP datagram, so nothing is cut off on the way through.
  unsigned char buffer[65536];
  timeval tv{1, 0};
  setsockopt(relay, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (;;) {
    sockaddr_in from{};
    socklen_t n = sizeof from;
    int length =
        static_cast<int>(recvfrom(relay, buffer, sizeof buffer, 0,
                                  reinterpret_cast<sockaddr*>(&from), &n));
    // _exit leaves the forked child without running the parent's exit handlers or flushing its
    // copy of buffered output a second time.
    if (length < 0) _exit(0);
    // Whatever doesn't come from port a is taken as coming from b and goes to a.
    SendTo(relay, from.sin_port == a ? b : a, buffer, length);
  }
}

pid_t ForkRelay(int relay, uint16_t a, uint16_t b) {
  pid_t pid = fork();
  if (pid == 0) {
    // A pending alarm is not inherited through fork, so each child sets its own as a last limit on
    // its life.
    alarm(kNodeLimitS);
    RelayLoop(relay, a, b);
  }
  return pid;
}

void EndChild(pid_t pid) {
  // A failed fork arrives here as -1, and kill with that value would signal every process the user
  // may reach.
  if (pid <= 0) return;
  int status;
  // The child gets 300 x 10 ms, about 3 s, which is longer than the one second of silence after
  // which the relay's children end by themselves. Waiting also reaps the child, so no zombie is
  // left.
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    SleepMs(10);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// One-way: the receiver acknowledges every fourth datagram with a 12-byte
// header that carries the count; the sender keeps at most 64 unacknowledged.
bool RelayOneWay(const Options& o, Figures& f) {
  // All three sockets are bound before the forks. Both sides thus know the ports, and a datagram
  // sent before a child reads simply waits in its socket.
  int relay = BoundSocket(), a = BoundSocket(), b = BoundSocket();
  const uint16_t ra = PortOf(relay), pa = PortOf(a), pb = PortOf(b);
  pid_t forwarder = ForkRelay(relay, pa, pb);
  pid_t receiver = fork();
  if (receiver == 0) {
    alarm(kNodeLimitS);
    unsigned char buffer[65536], ack[qv::kLinkHeaderSize];
    long count = 0;
    timeval tv{1, 0};
    setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (count < o.count && recv(b, buffer, sizeof buffer, 0) > 0) {
      ++count;
      // The last datagram is acknowledged even when the count is not a multiple of the step. With
      // a step of 4 and 10 datagrams the acknowledgements come at 4, 8 and 10; without the last
      // one the sender would wait in vain for 9 and 10.
      if (count % kAckEvery == 0 || count == o.count) {
        qv::WriteLe32(ack + qv::kLinkWordOffset, qv::kLinkAck);
        qv::WriteLe32(ack + qv::kLinkSeqOffset, 0);
        // The count is cumulative, so a later acknowledgement also covers an earlier one that got
        // lost.
        qv::WriteLe32(ack + qv::kLinkAckOffset, static_cast<uint32_t>(count));
        SendTo(b, ra, ack, sizeof ack);
      }
    }
    _exit(0);
  }
  std::vector<unsigned char> d = NodeDatagram();
  unsigned char ack[64];
  long sent = 0, acked = 0;
  bool ok = true;
  const int64_t t0 = NowNs();
  while (acked < o.count) {
    // The window is filled before each wait. With 64 sent and none acknowledged the loop stops,
    // and an acknowledgement of 4 lets four more out.
    while (sent < o.count && sent - acked < kWindow) {
      qv::WriteLe32(d.data() + qv::kLinkSeqOffset, static_cast<uint32_t>(sent));
      SendTo(a, ra, d.data(), static_cast<int>(d.size()));
      ++sent;
    }
    if (ReceiveWithin(a, ack, sizeof ack, 1000, nullptr) <
        qv::kLinkHeaderSize) {
      ok = false;  // a lost datagram: this relay does not repeat
      break;
    }
    // Taking the maximum keeps the window from moving back if an older count arrives late.
    acked = std::max<long>(acked, qv::ReadLe32(ack + qv::kLinkAckOffset));
    // Every acknowledgement already waiting counts before the next sends.
    while (ReceiveWaiting(a, ack, sizeof ack) >= qv::kLinkHeaderSize)
      acked = std::max<long>(acked, qv::ReadLe32(ack + qv::kLinkAckOffset));
  }
  // The clock is read before the children are waited for, because the forwarder ends only after a
  // second of silence, which would otherwise count as transfer time.
  const int64_t t1 = NowNs();
  EndChild(receiver);
  EndChild(forwarder);
  close(relay);
  close(a);
  close(b);
  if (ok) f.relayOneWay = o.count / ((t1 - t0) / 1e9);
  return ok;
}

// One datagram is under way at a time, and each trip passes the forwarder twice, once in each
// direction. This gives the lower bound for the round trip through the server.
bool RelayRoundTrip(const Options& o, Figures& f) {
  int relay = BoundSocket(), a = BoundSocket(), b = BoundSocket();
  const uint16_t ra = PortOf(relay), pa = PortOf(a), pb = PortOf(b);
  pid_t forwarder = ForkRelay(relay, pa, pb);
  pid_t echo = fork();
  if (echo == 0) {
    alarm(kNodeLimitS);
    unsigned char buffer[65536];
    timeval tv{1, 0};
    setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int n;
    while ((n = static_cast<int>(recv(b, buffer, sizeof buffer, 0))) > 0)
      SendTo(b, ra, buffer, n);
    _exit(0);
  }
  std::vector<unsigned char> d = NodeDatagram();
  unsigned char buffer[65536];
  std::vector<int64_t> rtt;
  for (long i = 0; i < o.rtt; ++i) {
    const int64_t t0 = NowNs();
    SendTo(a, ra, d.data(), static_cast<int>(d.size()));
    // A lost datagram ends the series. The size check after the loop then rejects the whole series
    // instead of giving figures from a part of it.
    if (ReceiveWithin(a, buffer, sizeof buffer, 1000, nullptr) < 0) break;
    rtt.push_back(NowNs() - t0);
  }
  EndChild(echo);
  EndChild(forwarder);
  close(relay);
  close(a);
  close(b);
  if (rtt.size() != static_cast<std::size_t>(o.rtt) || rtt.empty())
    return false;
  std::sort(rtt.begin(), rtt.end());
  // With 10,000 sorted times the median is element 5000 and the 99th percentile element 9900. Both
  // indexes stay below the size, and a single sample serves for both.
  f.relayRttMedian = rtt[rtt.size() / 2] / 1e3;
  f.relayRttP99 = rtt[rtt.size() * 99 / 100] / 1e3;
  return true;
}

// ---- The table
// -------------------------------------------------------------------

double Median(std::vector<double> v) {
  // The vector is a copy, so the caller's order survives the sort. For an even number the upper of
  // the two middle values is taken, such as the third of four.
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The member pointer selects which figure is collected from every run. The median comes first,
// followed by the single values in the order of the runs.
void Row(const char* what, const char* unit, const std::vector<Figures>& runs,
         double Figures::*field, int digits = 0) {
  std::vector<double> v;
  for (const Figures& f : runs) v.push_back(f.*field);
  std::printf("| %-52s | %-12s | %12.*f |", what, unit, digits, Median(v));
  for (double x : v) std::printf(" %10.*f", digits, x);
  std::printf(" |\n");
}

Figures OneRun(const Options& o, const std::string& node) {
  // A failed stage doesn't stop the ones after it; each works with nodes of its own on the same
  // server. If the server doesn't start, the figures stay 0 and the run folder is left in place
  // with its logs.
  Figures f;
  Run run;
  run.node = node;
  run.repair = o.repair;
  // The nodes take the choice from their environment.
  if (!o.repair) setenv("QV_LINK_REPAIR", "0", 1);
  if (!StartServer(run)) {
    f.notes = "netsrv did not start in " + run.dir;
    StopAndForgetAll();
    return f;
  }
  // Progress on the standard error stream, so that a stopped run still
  // leaves its figures.
  if (o.Has("oneway") && OneWay(run, o, f))
    std::fprintf(stderr, "one-way %.0f msgs/s, netsrv CPU %.3f s/100k\n",
                 f.oneWay, f.cpuPer100k);
  if (o.Has("rtt") && RoundTrip(run, o, f))
    std::fprintf(stderr, "round trip median %.0f us, p99 %.0f us\n",
                 f.rttMedian, f.rttP99);
  if (o.Has("fanin") && FanIn(run, o, f))
    std::fprintf(stderr, "fan-in %.0f msgs/s, %.0f drops, %.0f on netsrv\n",
                 f.fanIn, f.fanInDrops, f.fanInServerDrops);
  if (o.Has("bcast") && Broadcast(run, o, f))
    std::fprintf(stderr, "broadcast %.0f deliveries/s\n", f.broadcast);
  if (o.Has("file") && FileTransfer(run, f))
    std::fprintf(stderr, "file put %.2f MB/s, get %.2f MB/s\n", f.putMBs,
                 f.getMBs);
  if (o.Has("relay") && !RelayOneWay(o, f))
    Fail(run, "relay one-way lost a datagram");
  if (o.Has("relay") && !RelayRoundTrip(o, f))
    Fail(run, "relay round trip lost a datagram");
  // The processes are stopped before the folder is removed, because their working files and logs
  // lie in it.
  StopAndForgetAll();
  f.notes = run.failure;
  if (!o.keep)
    std::system(("rm -rf " + run.dir).c_str());
  else
    std::fprintf(stderr, "run folder kept: %s\n", run.dir.c_str());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A missing or non-numeric value turns into 0, which the range check after the loop refuses.
    // The call also moves the index past the value it has read.
    auto next = [&]() { return i + 1 < argc ? std::atol(argv[++i]) : 0L; };
    if (a == "--runs")
      o.runs = static_cast<int>(next());
    else if (a == "--count")
      o.count = next();
    else if (a == "--rtt")
      o.rtt = next();
    else if (a == "--fan")
      o.fan = next();
    else if (a == "--bcast")
      o.bcast = next();
    else if (a == "--keep")
      o.keep = true;
    else if (a == "--repair-off")
      o.repair = false;
    else if (a == "--stages" && i + 1 < argc)
      o.stages = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: %s [--runs N] [--count N] [--rtt N] [--fan N] "
                   "[--bcast N] [--keep] [--repair-off]\n"
                   "       [--stages oneway,rtt,fanin,bcast,file,relay]\n",
                   argv[0]);
      return 2;
    }
  }
  if (o.runs < 1 || o.count < 1 || o.rtt < 1 || o.fan < 1 || o.bcast < 1)
    return 2;
  // With SIGPIPE ignored, writing to a closed pipe returns an error instead of ending the
  // benchmark while its processes still run.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, EndStartedAndQuit);
  signal(SIGTERM, EndStartedAndQuit);
  std::vector<Figures> runs;
  for (int r = 0; r < o.runs; ++r) {
    // A failed run keeps its place in the list, so the columns of the table match the run numbers
    // in the messages.
    runs.push_back(OneRun(o, QV_BENCH_NODE_PATH));
    if (!runs.back().notes.empty())
      std::fprintf(stderr, "run %d: %s\n", r + 1, runs.back().notes.c_str());
  }
  std::printf(
      "one-way %ld msgs, %ld round trips, fan-in %d x %ld, "
      "broadcast %ld x %d, file %ld bytes; %d run(s)\n\n",
      o.count, o.rtt, kFanNodes, o.fan, o.bcast, kWorkstations, kFileBytes,
      o.runs);
  std::printf("| %-52s | %-12s | %12s | runs\n", "figure", "unit", "median");
  // The dashes cover the column width plus one blank on each side: 52 + 2 and 12 + 2.
  std::printf("|%s|%s|%s|------\n", std::string(54, '-').c_str(),
              std::string(14, '-').c_str(), std::string(14, '-').c_str());
  Row("one-way, node -> netsrv -> node", "msgs/s", runs, &Figures::oneWay);
  Row("one-way, plain relay (limit)", "msgs/s", runs, &Figures::relayOneWay);
  Row("round trip median, 2 x node -> netsrv -> node", "us", runs,
      &Figures::rttMedian);
  Row("round trip p99", "us", runs, &Figures::rttP99);
  Row("round trip median, plain relay (limit)", "us", runs,
      &Figures::relayRttMedian);
  Row("round trip p99, plain relay", "us", runs, &Figures::relayRttP99);
  Row("fan-in, 100 nodes -> 1", "msgs/s", runs, &Figures::fanIn);
  Row("broadcast to 50 workstations", "deliveries/s", runs,
      &Figures::broadcast);
  Row("netsrv CPU per 100,000 routed (one-way)", "s", runs,
      &Figures::cpuPer100k, 3);
  Row("netsrv CPU per 100,000 routed (fan-in)", "s", runs,
      &Figures::cpuPer100kFan, 3);
  Row("UDP receive-buffer drops, one-way", "datagrams", runs,
      &Figures::oneWayDrops);
  Row("UDP receive-buffer drops, fan-in", "datagrams", runs,
      &Figures::fanInDrops);
  Row("UDP receive-buffer drops, broadcast", "datagrams", runs,
      &Figures::broadcastDrops);
  Row("  of the fan-in drops, on the netsrv socket", "datagrams", runs,
      &Figures::fanInServerDrops);
  Row("messages out of order or twice, all stages", "messages", runs,
      &Figures::outOfOrder);
  Row("1 MB file, QVput_file", "MB/s", runs, &Figures::putMBs, 2);
  Row("1 MB file, QVget_file", "MB/s", runs, &Figures::getMBs, 2);
  return 0;
}

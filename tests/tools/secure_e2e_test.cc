// The secure port end to end: the real server program with "dtls_port", a
// node of this process and qvctl nodes reaching it through DTLS, and a
// user-space UDP relay between them that keeps a copy of every datagram,
// so the test can look at what an eavesdropper would see.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "node/node_state.h"
#include "node/server_slot.h"
#include "qvnode.h"
#include "tests/support/run_folder.h"

namespace {

using qv::test::Child;
using qv::test::ReadFile;
using qv::test::WriteFile;

// Upper bound for one qvctl run and for a server answer. Reaching it fails the check, so a longer
// value slows down only failing runs.
constexpr int kRunMs = 30000;
constexpr int kAdmitMs = 15000;

// Three accounts, one per case. op1 has no dtls attribute and is used both through DTLS and on the
// plain port; eng2 is marked dtls="only", so the same login and password must work on one port and
// be refused on the other; eng3 does the file transfers and the failed login.
const char* kRegistry =
    "<NodeConfig>\n"
    "  <Arm login=\"op1\" pass=\"op1-secret\" IP=\"127.0.0.1\" admin=\"true\"\n"
    "       cfgwrite=\"true\" cdc=\"rw\" ctl=\"rw\" dkf=\"rw\"/>\n"
    "  <Arm login=\"eng2\" pass=\"eng2-secret\" dtls=\"only\" cdc=\"r\"/>\n"
    "  <Arm login=\"eng3\" pass=\"eng3-secret\" admin=\"true\"\n"
    "       cfgwrite=\"true\"/>\n"
    "</NodeConfig>\n";

// A UDP relay on 127.0.0.1: datagrams to its port go on to the server's
// port from a socket of their own per sender (so the server still sees
// one peer per node), the answers come back the same way.  It copies every
// datagram both ways.  Runs on a thread of its own until Stop().
class Relay {
 public:
  ~Relay() { Stop(); }

  // Port 0 lets the kernel pick a free port, and getsockname reads back which one it was. The
  // thread starts last, when server_, front_ and port_ have their final values, so Run() can read
  // them without a lock.
  bool Start(int serverPort) {
    server_ = serverPort;
    front_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(0);
    if (front_ < 0 ||
        bind(front_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      return false;
    socklen_t size = sizeof a;
    getsockname(front_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  // The join comes before the closes, because Run() polls these sockets and changes upstream_
  // without a lock. A second call does nothing: the thread is no longer joinable, the map is empty
  // and front_ is -1. That lets a test stop the relay itself and still have the destructor run.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& entry : upstream_) close(entry.second);
    upstream_.clear();
    if (front_ >= 0) close(front_);
    front_ = -1;
  }

  int port() const { return port_; }

  // Returns a copy made under the lock, so the caller can walk it while the relay thread goes on
  // adding datagrams.
  std::vector<std::string> Captured() {
    std::lock_guard<std::mutex> lock(mutex_);
    return captured_;
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  void Keep(const char* bytes, ssize_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    captured_.emplace_back(bytes, static_cast<std::size_t>(n));
  }

  void Run() {
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short on
    // its way through or in the copy.
    std::vector<char> buffer(70000);
    while (!stop_) {
      // The poll list is rebuilt on each pass because a new sender adds a socket. fds and owners
      // run in parallel: index 0 is the front socket with a dummy owner, and from index 1 on
      // owners[i] is the key of the sender whose socket is fds[i].
      std::vector<pollfd> fds = {{front_, POLLIN, 0}};
      std::vector<uint64_t> owners = {0};
      for (const auto& entry : upstream_) {
        fds.push_back({entry.second, POLLIN, 0});
        owners.push_back(entry.first);
      }
      // The 20 ms limit is what lets the loop notice stop_ when no traffic comes; without it
      // Stop() could wait in join for ever.
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        ssize_t n = recvfrom(front_, buffer.data(), buffer.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &size);
        if (n > 0) {
          Keep(buffer.data(), n);
          const uint64_t key =
              static_cast<uint64_t>(from.sin_addr.s_addr) << 16 | from.sin_port;
          auto it = upstream_.find(key);
          if (it == upstream_.end()) {
            // The first datagram from a sender opens its socket. Connecting it fixes the server as
            // the destination for send() and makes the kernel drop datagrams from elsewhere, so
            // what recv() returns below belongs to this sender.
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to = Loopback(server_);
            connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
            it = upstream_.emplace(key, s).first;
            clients_[key] = from;
          }
          send(it->second, buffer.data(), static_cast<std::size_t>(n), 0);
        }
      }
      // Goes by the size of fds, not of upstream_: a socket opened just above is not in the list
      // yet and gets its turn on the next pass.
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
        // A connected UDP socket also reports errors here, such as a refused port. These and empty
        // datagrams are neither kept nor passed on.
        if (n <= 0) continue;
        Keep(buffer.data(), n);
        const sockaddr_in& to = clients_[owners[i]];
        // Sent from the front socket, so the node sees the answer come from the very port it wrote
        // to.
        sendto(front_, buffer.data(), static_cast<std::size_t>(n), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to);
      }
    }
  }

  int server_ = 0;
  int front_ = -1;
  int port_ = 0;
  // Server-side socket per sender key, owned by the relay. Only the relay thread touches this map
  // and clients_ until Stop() has joined it.
  std::map<uint64_t, int> upstream_;
  std::map<uint64_t, sockaddr_in> clients_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards captured_ alone.
  std::mutex mutex_;
  std::vector<std::string> captured_;
};

// What the node of this process hears.
struct Heard {
  std::mutex mutex;
  std::vector<std::string> answers;  // "synfo" data
  std::string appeared;              // every kind 8 text
} heard;

// Fills what the test waits on, hence the lock. Message data is taken with its length, not as a C
// string, so zero bytes inside it survive. The space after each appeared text keeps two
// neighbouring names from running together into a false match.
void Handler(int, int kind, void* data) {
  std::lock_guard<std::mutex> lock(heard.mutex);
  if (kind == QV_KIND_MESSAGE) {
    QVMsg* m = static_cast<QVMsg*>(data);
    if (std::strcmp(QVMsgGetType(m), "synfo") == 0)
      heard.answers.emplace_back(QVMsgGetData(m),
                                 static_cast<std::size_t>(QVMsgGetLength(m)));
  } else if (kind == QV_KIND_APPEARED) {
    heard.appeared += static_cast<const char*>(data);
    heard.appeared += ' ';
  }
}

// Takes the time first so that a lambda can stand last in the call.
bool WaitUntil(int ms, const std::function<bool()>& check) {
  return qv::test::WaitUntil(check, ms);
}

struct RunResult {
  // Stays -1 when the program could not be started, which matches none of the codes the tests
  // expect.
  int code = -1;
  std::string out, err;
};

class SecureE2ETest : public ::testing::Test {
 protected:
  // The registry has to be in the folder before the server starts. The wait for the log line keeps
  // a test from beginning a handshake before the server has reported its secure port. A failed
  // assertion here makes gtest skip the test body.
  void SetUp() override {
    ASSERT_FALSE(work_.Path().empty());
    ASSERT_TRUE(run_.Create()) << "no run folder";
    run_.Write("netsrv.xml", kRegistry);
    securePort_ = qv::test::FreePort();
    ASSERT_TRUE(run_.StartServer(
        "plant1", 120, "dtls_port " + std::to_string(securePort_) + "\n"))
        << run_.failure();
    ASSERT_TRUE(
        run_.WaitFor("srv.log", "DTLS on port: " + std::to_string(securePort_)))
        << run_.Read("srv.log");
  }

  std::string Secure(int port) const {
    return "dtls:127.0.0.1:" + std::to_string(port);
  }
  std::string Plain() const {
    return "127.0.0.1:" + std::to_string(run_.port());
  }

  // Runs qvctl with `server` as `login` and `password` in QV_PASSWORD.
  RunResult Qvctl(const std::string& server, const std::string& login,
                  const std::string& password,
                  const std::vector<std::string>& args) {
    // The password goes through the environment, not the argument list. The child works in work_,
    // so bare file names in `args` are found there.
    std::vector<std::string> argv = {QV_QVCTL_PATH, "-s", server, "-u", login};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child;
    RunResult r;
    if (!child.Start(argv, {work_.Path(),
                            {{"QV_PASSWORD", password}},
                            work_ / "stdout",
                            work_ / "stderr"})) {
      return r;
    }
    // A run that takes too long is stopped, but its code and output are still collected, so the
    // failing check can print what it said.
    if (!child.WaitForEnd(kRunMs)) child.Stop();
    r.code = child.code();
    r.out = child.Out();
    r.err = child.Err();
    return r;
  }

  qv::test::TempFolder work_;
  qv::test::RunFolder run_;
  int securePort_ = 0;
};

// Looks at each datagram by itself; a text split over two datagrams does not count as held.
bool Holds(const std::vector<std::string>& capture, const std::string& piece) {
  for (const std::string& datagram : capture)
    if (datagram.find(piece) != std::string::npos) return true;
  return false;
}

// The four bytes lowest first, whatever the machine's own order: 0x12345678 becomes 78 56 34 12.
std::string LittleEndian(uint32_t word) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(word >> (8 * i));
  return bytes;
}

TEST_F(SecureE2ETest,
       MessagesAnswersAndAFileCrossWithNothingReadableOnTheWire) {
  Relay relay;
  ASSERT_TRUE(relay.Start(securePort_));
  const std::string through = Secure(relay.port());

  // The node of this process, as op1, through the relay.
  QVInitHandler(Handler);
  ASSERT_EQ(1, QVAssignLogin("op1"));
  ASSERT_EQ(1, QVAssignServer(1, through.c_str(), "op1-secret"));
  ASSERT_EQ(1, QVSwitchServer(1, 1));
  QVStart();
  ASSERT_TRUE(WaitUntil(kAdmitMs, [] { return QVConnected(1) == 1; }))
      << run_.Read("srv.log");

  // eng2 listens (secure-only, so it can only be here through DTLS).
  Child listener;
  ASSERT_TRUE(listener.Start({QV_QVCTL_PATH, "-s", through, "-u", "eng2", "-t",
                              "20", "listen", "--count", "2"},
                             {work_.Path(),
                              {{"QV_PASSWORD", "eng2-secret"}},
                              work_ / "listen.out",
                              work_ / "listen.err"}));
  // The messages are addressed to eng2 by name, so sending waits until this node has heard that
  // eng2 is there.
  ASSERT_TRUE(WaitUntil(kAdmitMs, [] {
    std::lock_guard<std::mutex> lock(heard.mutex);
    return heard.appeared.find("eng2") != std::string::npos;
  })) << listener.Err();

  const std::string first = "valve 12 opened by the night shift";
  const std::string second = "boiler 3 pressure 17.5 bar";
  ASSERT_EQ(1, QVSendMsg("eng2", "text", nullptr, first.data(),
                         static_cast<int>(first.size())));
  ASSERT_EQ(1, QVSendMsg("eng2", "text", nullptr, second.data(),
                         static_cast<int>(second.size())));
  // The listener ends by itself after the two messages asked for with --count, so its end shows
  // that both arrived.
  ASSERT_TRUE(listener.WaitForEnd(kRunMs)) << listener.Err();
  EXPECT_EQ(0, listener.code()) << listener.Err();
  EXPECT_NE(std::string::npos, listener.Out().find(first)) << listener.Out();
  EXPECT_NE(std::string::npos, listener.Out().find(second)) << listener.Out();

  // A command to the server and its answer.
  ASSERT_EQ(1, QVSendMsg("plant1:", "sys", nullptr, "astat", 5));
  ASSERT_TRUE(WaitUntil(kRunMs, [] {
    std::lock_guard<std::mutex> lock(heard.mutex);
    return !heard.answers.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(heard.mutex);
    // Position 0 means the answer begins with this text, not merely contains it.
    EXPECT_EQ(0u, heard.answers[0].find("Ok astat")) << heard.answers[0];
  }

  // A file there and back, by eng3 through the relay.
  std::string content;
  while (content.size() < 20000) content += "tank farm level table row ";
  // 770 repeats of 26 characters, 20020 bytes. Any 40 bytes in a row contain "tank farm level"
  // whole, so the search below finds a clear piece of the file wherever it was cut.
  WriteFile(work_ / "table.txt", content);
  RunResult put = Qvctl(through, "eng3", "eng3-secret",
                        {"put", "plant1:", "table.txt", "table-copy.txt"});
  ASSERT_EQ(0, put.code) << put.err;
  EXPECT_EQ(content, run_.Read("table-copy.txt"));
  RunResult get = Qvctl(through, "eng3", "eng3-secret",
                        {"get", "plant1:", "table-copy.txt", "back.txt"});
  ASSERT_EQ(0, get.code) << get.err;
  EXPECT_EQ(content, ReadFile(work_ / "back.txt"));

  uint32_t sessionWord = 0;
  {
    // Read while the node is still running and under the node lock; the block lets go of the lock
    // before QVStop().
    qv::NodeLockGuard locked;
    sessionWord = qv::SlotByNumber(1)->link.SessionWord();
  }
  // The node stops before the relay, so what it sends while stopping can still be captured. After
  // relay.Stop() the capture no longer grows.
  QVStop();
  relay.Stop();

  const std::vector<std::string> capture = relay.Captured();
  // Keeps the checks below from passing on an empty or nearly empty capture.
  ASSERT_GT(capture.size(), 20u);
  // Every datagram that passed is a DTLS record (a datagram of the plain
  // protocol would have begun with its session word); the first hellos
  // carry the record version of DTLS 1.0, as the handshake has it.
  for (const std::string& d : capture) {
    // 13 bytes is the DTLS record header: type 1, version 2, epoch 2, sequence number 6, length 2.
    // It also makes the reads of d[0] and of the version bytes valid.
    ASSERT_GE(d.size(), 13u);
    const int type = static_cast<unsigned char>(d[0]);
    // 20 to 23 are change cipher spec, alert, handshake and application data. The cast to unsigned
    // char above keeps high bytes from turning negative.
    EXPECT_TRUE(type >= 20 && type <= 23) << type;
    EXPECT_TRUE(d.substr(1, 2) == "\xFE\xFD" || d.substr(1, 2) == "\xFE\xFF");
  }
  for (const std::string& secret :
       {std::string("op1-secret"), std::string("eng2-secret"),
        std::string("eng3-secret"), first, second, std::string("astat"),
        std::string("Ok astat"), std::string("tank farm level"),
        std::string("table-copy.txt")}) {
    EXPECT_FALSE(Holds(capture, secret)) << "in clear: " << secret;
  }
  // With a zero word the patterns below would be nearly all zero bytes, which can turn up in any
  // traffic.
  ASSERT_NE(0u, sessionWord);
  // Flags may be set in the low bits of the word on the wire, so each of these combinations is
  // searched for. With word 0x12345600 and flags 8 the bytes are 08 56 34 12.
  for (uint32_t flags : {0u, 8u, 9u, 12u, 24u})
    EXPECT_FALSE(Holds(capture, LittleEndian(sessionWord | flags)))
        << "session word in clear with flags " << flags;
}

TEST_F(SecureE2ETest, WrongPasswordFailsTheHandshakeAndIsToldAsARefusal) {
  RunResult r = Qvctl(Secure(securePort_), "eng3", "not-the-password",
                      {"-t", "8", "who"});
  EXPECT_EQ(4, r.code) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("Wrong password: eng3")) << r.err;
  // The refusal must be told at both ends: by qvctl to its user and by the server in its log.
  EXPECT_NE(std::string::npos,
            run_.Read("srv.log").find("Wrong password: eng3"));
}

TEST_F(SecureE2ETest, UnknownAccountIsRefusedAtTheHandshake) {
  RunResult r =
      Qvctl(Secure(securePort_), "ghost", "whatever", {"-t", "8", "who"});
  EXPECT_EQ(4, r.code) << r.err;
  // An unknown name gets a reason of its own, different from the one for a wrong password.
  EXPECT_NE(std::string::npos, r.err.find("Unknown host: ghost")) << r.err;
}

TEST_F(SecureE2ETest, SecureOnlyAccountIsRefusedInClearWhilePlainNodesGoOn) {
  // The same account and password are used on both ports, so the transport alone decides between
  // refusal and service.
  RunResult plain = Qvctl(Plain(), "eng2", "eng2-secret", {"-t", "8", "who"});
  EXPECT_EQ(4, plain.code) << plain.err;
  EXPECT_NE(std::string::npos, plain.err.find("DTLS only: eng2")) << plain.err;
  RunResult secure =
      Qvctl(Secure(securePort_), "eng2", "eng2-secret", {"-t", "8", "who"});
  EXPECT_EQ(0, secure.code) << secure.err;
  // A plain account on the plain port is served as before.
  RunResult op1 = Qvctl(Plain(), "op1", "op1-secret", {"-t", "8", "who"});
  EXPECT_EQ(0, op1.code) << op1.err;
  EXPECT_NE(std::string::npos, op1.out.find("op1")) << op1.out;
}

}  // namespace

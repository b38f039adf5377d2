// The netserver's receive loop fed by several senders on 127.0.0.1: test
// nodes that log in (with right or wrong passwords), send frames of any
// type to any destination, close their links, and also send any bytes.
// The input is a list of steps; each names a sender and what it does.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/registry.h"
#include "foundation/failure.h"
#include "foundation/file_time.h"
#include "message/control_message.h"
#include "message/tcontainer.h"
#include "netserver/server_pass.h"
#include "netserver/server_state.h"
#include "platform/files.h"
#include "platform/udp.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_safety.h"
#include "tests/netserver/test_node.h"
#include "transport/link_format.h"

namespace {

using qv::testing_node::TestNode;

constexpr int kMaxSteps = 200;
// Written into the server's now, lastSecond and startTime before each input, so a replayed input
// starts from the same time whatever the machine's clock says.
constexpr int64_t kStartTime = 1000000;

// The logins and passwords must agree with kLogins, or a plain Login() would no longer be the one
// with the right password.
const char kRegistry[] =
    "<?xml version=\"1.0\"?>\n<NodeConfig>\n"
    "<Arm login=\"op1\" pass=\"o1\" admin=\"true\" ctl=\"rw\" dkf=\"r\" "
    "mask=\"m1\" ctlprio=\"5\"/>\n"
    "<Arm login=\"op2\" pass=\"o2\" ctl=\"r\"/>\n"
    "<Abonent login=\"pump3\" pass=\"p3\"/>\n"
    "<Cfg login=\"cfgX\" pass=\"cx\" ctl=\"r\"/>\n"
    "<Arm login=\"ipd\" pass=\"ip\" IP=\"10.0.0.1\"/>\n"
    "</NodeConfig>\n";

struct Login {
  const char* login;
  const char* password;
};
// The first kSenders entries get a node each. "ipd" has none and serves only the session check,
// which walks the whole table.
const Login kLogins[] = {{"op1", "o1"},
                         {"pump3", "p3"},
                         {"cfgX", "cx"},
                         {"op2", "o2"},
                         {"ipd", "ip"}};
constexpr int kSenders = 4;

// Step picks from this table with % 8 and from kTypes with % 10, so a change in either table's
// length needs the matching divisor changed too.
const char* const kDestinations[] = {"op1", "pump3", "*",   "_Net",
                                     "op2", "cfg*",  "op*", "nobody"};
const char* const kTypes[] = {"ctl", "dkf", "_Net", "sys", "dir",
                              "alm", "cdc", "note", "Flr", "Flw"};

// Opened once per process and put back into the server state after each reset, so all inputs share
// one socket and port.
qv::Socket serverSocket = -1;
uint16_t serverPort = 0;
std::string registryFile;

struct Senders {
  std::vector<std::unique_ptr<TestNode>> nodes;

  Senders() {
    for (int i = 0; i < kSenders; ++i)
      nodes.push_back(std::make_unique<TestNode>(
          kLogins[i].login, kLogins[i].password, serverPort, 1 + i));
  }

  // True when the bytes would pass as a datagram of a session, on the
  // node's side or on the server's: the fuzzer must not speak inside the
  // sessions with bytes of its own, or it could make the server run
  // commands on files outside its folder.
  bool LooksLikeSession(const std::vector<uint8_t>& d) {
    // ReadLe32 takes four bytes, so a shorter datagram must be turned away before the word is
    // read.
    if (d.size() < 4) return false;
    const uint32_t word = qv::LinkSessionBits(qv::ReadLe32(d.data()));
    for (auto& n : nodes)
      if (word == n->Owner().link.SessionWord()) return true;
    for (const Login& l : kLogins) {
      const qv::Abonent* record = qv::NetServer().registry.Find(l.login);
      if (record != nullptr && word == record->link.SessionWord()) return true;
    }
    return false;
  }

  void PumpAll(bool tick) {
    for (auto& n : nodes) {
      // The catch sits inside the loop so that one node's failed link doesn't keep the others from
      // being pumped. The failed node loses its queue and link but stays in the list, and later
      // steps can still pick it.
      try {
        n->Pump(tick);
      } catch (const qv::Failure&) {
        n->Owner().outQueue.Clear();
        n->Owner().link.Close();
      }
    }
  }

  void Step(qv::fuzz::FuzzInput& in) {
    uint8_t op = in.Byte();
    // The high half of the byte picks the sender and the low half the operation, where 11 to 15
    // wrap round to 0 to 4. For example, 0x5B gives sender 5 % 4 = 1 and operation 11 % 11 = 0, a
    // login of "pump3".
    TestNode& node = *nodes[(op >> 4) % kSenders];
    switch ((op & 0x0F) % 11) {
      case 0:
        node.Login();
        break;
      case 1:
        node.Login("wrong");
        break;
      case 2: {
        uint8_t pick = in.Byte();
        std::string destination = kDestinations[pick % 8];
        std::string type = kTypes[(pick >> 3) % 10];
        // The top bit swaps the table's destination for free text, and it also counts in the
        // type's index. With pick 0x93 the type is 18 % 10 = 8, "Flr", and the destination "_Net"
        // gives way to text from the input.
        if (pick >> 7) destination = qv::fuzz::KeptInFolder(in.Text(40));
        std::string data = qv::fuzz::KeptInFolder(in.Text(1500));
        if (destination.empty()) destination = "*";
        if (node.Connected())
          node.Send(destination.c_str(), type.c_str(), data, in.Byte() & 1);
        break;
      }
      case 3:
        if (node.Connected())
          node.Control(qv::fuzz::KeptInFolder(in.Text(600)));
        break;
      case 4:
        PumpAll(false);
        break;
      case 5:
        qv::ServerPass();
        break;
      case 6:
        // The server passes at the new time first, then the nodes tick, and the second pass lets
        // the server take what they sent in reply.
        ++qv::NetServer().now;
        qv::ServerPass();
        PumpAll(true);
        qv::ServerPass();
        break;
      case 7: {
        std::vector<uint8_t> d = in.Piece(1500);
        if (!LooksLikeSession(d))
          node.SendRaw(d.data(), static_cast<int>(d.size()));
        break;
      }
      case 8:
        node.Owner().outQueue.Clear();
        node.Owner().link.Finish();
        break;
      case 9: {
        // A login datagram with some bytes changed.
        uint8_t d[qv::kLoginDatagramSize];
        uint32_t key[qv::kKeyWords], word;
        qv::MakeKey(key, "op1", "o1");
        qv::BuildLoginDatagram(d, key, "op1", qv::testing_node::TestRandom,
                               &word);
        // Makes one to four changes: an input byte of 6 gives k = 2 and so three rounds. The right
        // side is evaluated first, so the changing value is read before the position. A zero
        // value, or two equal changes at one place, can leave the datagram whole.
        for (int k = in.Byte() % 4; k >= 0; --k)
          d[in.Byte() % qv::kLoginDatagramSize] ^= in.Byte();
        node.SendRaw(d, qv::kLoginDatagramSize);
        break;
      }
      default:
        node.SetAutoDialogue(in.Byte() & 1);
        break;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  stderr = std::fopen("/dev/null", "w");
  const std::string& folder = qv::fuzz::ScratchFolder();
  // Relative names, such as the fake command's "tmp_syst", land in the scratch folder only once
  // this has succeeded, so a failure stops the run.
  if (chdir(folder.c_str()) != 0) std::abort();
  qv::SetWorkDirectoryText(folder.c_str());
  qv::fuzz::InstallFakes();
  registryFile = folder + "/netsrv.xml";
  std::FILE* f = std::fopen(registryFile.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fputs(kRegistry, f);
  std::fclose(f);
  qv::ResetNetServerForTests();
  // Port 0 lets the system choose a free port; the real number is read back from the socket below
  // for the nodes to use.
  qv::NetServer().port = 0;
  if (!qv::ServerOpen(0)) std::abort();
  serverSocket = qv::NetServer().socket;
  serverPort = qv::Sockets_LocalPort(serverSocket);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::FuzzInput in(data, size);
  // A fixed seed makes the rand() sequence the same for each input, so a failure can be replayed.
  std::srand(1);
  qv::ResetNetServerForTests();
  qv::NetServerState& s = qv::NetServer();
  s.socket = serverSocket;
  s.port = serverPort;
  s.registryFile = registryFile;
  s.reloadProcedure = qv::LoadRegistry;
  s.now = kStartTime;
  s.lastSecond = kStartTime;
  s.startTime = kStartTime;
  qv::SetServerName("srv1");
  qv::LoadRegistry();
  {
    // The inner block destroys the nodes before the port is drained, so they can't add datagrams
    // after the drain has ended.
    Senders senders;
    for (int step = 0; step < kMaxSteps && !in.Empty(); ++step)
      senders.Step(in);
    senders.PumpAll(false);
    qv::ServerPass();
    // Goes to stdout because stderr was pointed at /dev/null at the start.
    if (std::getenv("QV_FUZZ_VERBOSE") != nullptr) {
      for (auto& n : senders.nodes)
        std::fprintf(stdout, "%s connected=%d frames=%zu drops=%zu\n",
                     n->FullName().c_str(), n->Connected() ? 1 : 0,
                     n->frames.size(), n->drops.size());
    }
  }
  // What the senders left unread at the server port is dropped with them.
  qv::Datagram unread;
  // Datagrams left here would be read by the next input's server, and its result would then depend
  // on the input before it.
  while (qv::Sockets_Receive(serverSocket, unread) > 0) {
  }
  qv::ResetNetServerForTests();
  return 0;
}

// The node's slot service fed by its server on 127.0.0.1: control texts,
// messages and split pieces of any content, frames of any bytes, refusals,
// any datagrams, admissions refused and granted again, closes and seconds.
// The input is a list of steps.  The handler reads everything it is given.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/failure.h"
#include "foundation/file_time.h"
#include "message/control_message.h"
#include "message/tcontainer.h"
#include "node/node_commands.h"
#include "node/node_lifecycle.h"
#include "node/node_state.h"
#include "node/sending.h"
#include "node/server_slot.h"
#include "platform/files.h"
#include "qvnode.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_safety.h"
#include "tests/node/fixture_server.h"
#include "transport/link_format.h"

namespace {

using qv::test::FixtureServer;

constexpr int kMaxSteps = 200;
constexpr int64_t kStart = 1700000000;

const char* const kSources[] = {"op2!AQA",  "_Net",    "srv1:", "pump3#AQA",
                                "cfg1#AQA", "op1!AQA", "",      "x"};
const char* const kTypes[] = {"ctl", "_Net", "synfo", "dir", "sys",
                              "dkf", "Flr",  "Flw",   "cdc", "alm"};

volatile uint32_t handlerSum = 0;

// The node serves "sys", "dir" and file blocks itself; the fuzzer's gate
// drops any whose text names another folder (whatever road the bytes took
// to the node).
bool StaysInFolder(const QVMsg* message) {
  if (message == nullptr || message->length < 0) return false;
  std::string data(message->data != nullptr ? message->data : "",
                   message->data != nullptr ? message->length : 0);
  return qv::fuzz::StaysInFolder(data);
}

void Handler(int server, int kind, void* data) {
  if (server < 1 || server > 10) std::abort();
  if (data == nullptr) return;
  if (kind == QV_KIND_MESSAGE) {
    const QVMsg* m = static_cast<const QVMsg*>(data);
    if (m->length < 0) std::abort();
    uint32_t sum = 0;
    for (int32_t i = 0; m->data != nullptr && i < m->length; ++i)
      sum += static_cast<uint8_t>(m->data[i]);
    sum += static_cast<uint32_t>(std::strlen(m->type) + std::strlen(m->source) +
                                 std::strlen(m->destination) +
                                 std::strlen(m->author));
    handlerSum += sum;
  } else {
    handlerSum += static_cast<uint32_t>(std::strlen(static_cast<char*>(data)));
  }
}

// One server for the whole run (its socket lives as long as the process);
// each input starts it afresh.
FixtureServer* fixture = nullptr;

struct Session {
  FixtureServer& server = *fixture;
  int64_t now = kStart;

  Session() {
    {
      qv::NodeLockGuard locked;
      server.Peer().outQueue.Clear();
      server.Peer().link.Close();
      server.admit = true;
      server.silent = true;  // the next pass drops what is left unread
      server.frames.clear();
      server.loginTimes.clear();
      server.nodePort = 0;
    }
    server.Pass(kStart);
    server.silent = false;
    qv::NodeStateReset();
    qv::SetHostedMode(true);
    qv::ClientIdent(1);
    qv::InitHandler(Handler);
    qv::AssignLogin("op1");
    qv::AssignServer(1, server.Address().c_str(), "pw");
    qv::SwitchServer(1, 1);
    qv::StartNode();
    server.others = "op2!AQA cfg1#AQA";
    Second();
  }
  ~Session() { qv::NodeStateReset(); }

  void Passes() {
    qv::NodeTickAt(now);
    for (int i = 0; i < 4; ++i) {
      server.Pass(now);
      qv::NodeTickAt(now);
    }
  }
  void Second() {
    ++now;
    Passes();
  }

  qv::ServerSlot* Slot() { return qv::SlotByNumber(1); }

  // The server's frames are queued under NodeLock (the fixture's rule).
  void Queue(uint32_t piece, uint32_t seq, const char* source, const char* type,
             const std::string& data) {
    qv::NodeLockGuard locked;
    if (!server.Admitted()) return;
    qv::PutMsg(server.Peer().outQueue, piece, seq, "op1", source, type,
               data.data(), static_cast<int32_t>(data.size()));
  }

  void Step(qv::fuzz::FuzzInput& in) {
    switch (in.Byte() % 12) {
      case 0: {
        std::string text = qv::fuzz::KeptInFolder(in.Text(1500));
        qv::NodeLockGuard locked;
        if (server.Admitted()) server.Control(text);
        break;
      }
      case 1: {
        uint8_t pick = in.Byte();
        std::string data = qv::fuzz::KeptInFolder(in.Text(1500));
        Queue(0, in.Word(), kSources[pick % 8], kTypes[(pick >> 3) % 10], data);
        break;
      }
      case 2: {
        // One piece of a split message: any number, maybe the last.
        uint8_t pick = in.Byte();
        uint32_t piece = in.Byte() % 34;
        if (pick & 0x80) piece |= qv::kLastPieceFlag;
        std::string data = qv::fuzz::KeptInFolder(in.Text(1400));
        Queue(piece, 700 + (pick & 3), kSources[pick % 8],
              kTypes[(pick >> 3) % 10], data);
        break;
      }
      case 3: {
        // A frame of any bytes behind the link header.
        std::vector<uint8_t> frame = in.Piece(1500);
        std::string bytes(frame.begin(), frame.end());
        bytes = qv::fuzz::KeptInFolder(bytes);
        qv::NodeLockGuard locked;
        if (!server.Admitted()) break;
        qv::TContainer* block = qv::TContainer::Getbuf(
            qv::kLinkHeaderSize + static_cast<int32_t>(bytes.size()));
        std::vector<char> room(qv::kLinkHeaderSize, 0);
        block->Put(room.data(), qv::kLinkHeaderSize);
        block->Add(bytes.data(), static_cast<int32_t>(bytes.size()));
        server.Peer().outQueue.Put(block);
        break;
      }
      case 4: {
        // Any datagram from the server's address, unless it would pass as
        // one of the session: bytes of the fuzzer must not reach the
        // node's command interpreters unsanitised.
        std::vector<uint8_t> d = in.Piece(600);
        qv::NodeLockGuard locked;
        if (d.size() >= 4 && qv::LinkSessionBits(qv::ReadLe32(d.data())) ==
                                 Slot()->link.SessionWord())
          break;
        if (server.nodePort != 0)
          server.SendToNode(d.data(), static_cast<int>(d.size()));
        break;
      }
      case 5: {
        uint8_t d[256];
        std::string reason = in.Text(200);
        int n = qv::BuildDropNotice(d, sizeof d, "srv1", reason.c_str());
        qv::NodeLockGuard locked;
        if (n > 0 && server.nodePort != 0) server.SendToNode(d, n);
        break;
      }
      case 6:
        Second();
        break;
      case 7:
        Passes();
        break;
      case 8: {
        qv::NodeLockGuard locked;
        server.admit = !server.admit;
        break;
      }
      case 9: {
        qv::NodeLockGuard locked;
        server.Peer().outQueue.Clear();
        server.Peer().link.Finish();
        break;
      }
      case 10: {
        std::string data = in.Text(3000);
        uint8_t pick = in.Byte();
        qv::SendMsg(pick & 1 ? "op2" : "*", kTypes[pick % 10], nullptr,
                    data.data(), static_cast<int>(data.size()));
        break;
      }
      default:
        for (int i = in.Byte() % 32; i >= 0; --i) Second();
        break;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  stderr = std::fopen("/dev/null", "w");
  const std::string& folder = qv::fuzz::ScratchFolder();
  if (chdir(folder.c_str()) != 0) std::abort();
  qv::SetWorkDirectoryText(folder.c_str());
  qv::fuzz::InstallFakes();
  qv::SetLocalServiceGateForTest(StaysInFolder);
  fixture = new FixtureServer("op1", "pw", "srv1");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::FuzzInput in(data, size);
  Session session;
  for (int step = 0; step < kMaxSteps && !in.Empty(); ++step) session.Step(in);
  session.Passes();
  if (std::getenv("QV_FUZZ_VERBOSE") != nullptr)
    std::fprintf(stdout, "admitted=%d connected=%d frames=%zu\n",
                 session.server.Admitted() ? 1 : 0,
                 qv::SlotConnected(session.Slot()) ? 1 : 0,
                 session.server.frames.size());
  return 0;
}

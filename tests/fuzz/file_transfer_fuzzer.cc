// The file transfer on any block, in both roles: "Flr" and "Flw" frames
// from several sources to a node's slot and to a netserver abonent, mixed
// with transfers this node starts and breaks and with passing seconds, in
// a throw-away folder that holds a few files.  Names with a path separator
// or ".." are made harmless first: the transfer reaches whatever file its
// peer names, and the fuzzer runs with the rights of its user.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/file_block.h"
#include "commands/file_transfer.h"
#include "commands/transfer_table.h"
#include "config/registry.h"
#include "foundation/file_time.h"
#include "foundation/scramble.h"
#include "foundation/text.h"
#include "message/frame.h"
#include "message/tcontainer.h"
#include "netserver/command_handover.h"
#include "netserver/server_state.h"
#include "node/file_start.h"
#include "node/node_commands.h"
#include "node/node_lifecycle.h"
#include "node/node_state.h"
#include "node/server_slot.h"
#include "platform/files.h"
#include "qvnode.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_safety.h"

namespace {

// Bounds the work of one input; bytes left after the last step go unread.
constexpr int kMaxSteps = 100;
constexpr int64_t kStart = 1700000000;

// BuildFrame() picks from these with a literal 6, which must follow the length of this array.
const char* const kSources[] = {"op2!AQA",  "srv1:",   "op2",
                                "cfg1#AQA", "op1!AQA", ""};
std::string folder;
std::string registryFile;
// The clock of the run. Step() copies it to the process, the node and the netserver together, so
// that they agree on the time.
int64_t now = kStart;

// Reports every datagram as fully sent, so the links see no send failure and nothing reaches the
// network.
int Discard(void*, qv::Socket, uint32_t, uint16_t, const void*, int length) {
  return length;
}

// Walks the text to its NUL, so that one handed over without an end shows up as a read out of
// bounds.
void Handler(int, int, void* data) {
  if (data != nullptr) (void)std::strlen(static_cast<const char*>(data));
}

// Restores the files that earlier inputs may have changed or added. The registry file is spared
// because OpenRecord() loads it for each input. a.txt gets 400 lines of 23 bytes, 9200 in all, and
// "empty" covers a file without content.
void FreshFiles() {
  std::error_code ignored;
  for (const auto& e : std::filesystem::directory_iterator(folder, ignored))
    if (e.path().filename() != "netsrv.xml")
      std::filesystem::remove_all(e.path(), ignored);
  std::FILE* f = std::fopen((folder + "/a.txt").c_str(), "wb");
  if (f == nullptr) return;
  for (int i = 0; i < 400; ++i) std::fputs("line of a file to send\n", f);
  std::fclose(f);
  f = std::fopen((folder + "/empty").c_str(), "wb");
  if (f != nullptr) std::fclose(f);
  std::filesystem::create_directories(folder + "/sub", ignored);
}

// Builds an open connection by hand, without a login exchange. The caller holds the node lock and
// has just reset the node. The sender is set before Open(), so anything sent from then on goes to
// Discard().
qv::ServerSlot* OpenSlot() {
  qv::NodeState& node = qv::Node();
  std::strcpy(node.login, "op1");
  std::strcpy(node.nodeName, "op1!AQA");
  qv::InitHandler(Handler);
  qv::ServerSlot* slot = qv::SlotByNumber(1);
  slot->serverNumber = 1;
  slot->switchState = 1;
  std::strcpy(slot->serverName, "srv1");
  std::strcpy(slot->whoList, "op1!AQA op2!AQA cfg1#AQA");
  qv::MakeKey(slot->linkKey, "op1", "pw");
  slot->link.SetSender(Discard, nullptr);
  slot->link.Open(0x1000u);
  return slot;
}

// The registry path is set after the reset and before LoadRegistry(), which needs it. A missing
// op1 means that the setup itself is broken, hence the abort. The record belongs to the registry
// and is used until the reset at the end of the input.
qv::Abonent* OpenRecord() {
  qv::ResetNetServerForTests();
  qv::NetServerState& s = qv::NetServer();
  s.registryFile = registryFile;
  s.now = now;
  qv::SetServerName("srv1");
  qv::LoadRegistry();
  qv::Abonent* record = s.registry.Find("op1");
  if (record == nullptr) std::abort();
  record->fullName = "op1!AQA";
  record->link.SetSender(Discard, nullptr);
  record->link.Open(0x2000u);
  return record;
}

// A random 32-bit id would hardly ever hit a running transfer, so a pick below 0x80 takes the id
// of a table entry instead; the others give any id from the input.
uint32_t SomeId(qv::fuzz::FuzzInput& in) {
  uint8_t pick = in.Byte();
  if (pick & 0x80) return in.Word();
  return qv::TransferEntry(pick % qv::kTransferCount).transferId;
}

// One "Flr"/"Flw" frame with a block made of the input.
qv::TContainer* BuildFrame(qv::fuzz::FuzzInput& in, const char* destination) {
  // Bit 0 chooses the type, the bits above it the source, and bit 7 also cuts the block. With 0x83
  // that is "Flw", source 65 % 6 = 5 (the empty one) and a cut. A block of 100 bytes with a next
  // byte of 30 is cut to 100 - 1 - 30 = 69; the result stays within 0 to n - 1.
  uint8_t pick = in.Byte();
  const char* type = pick & 1 ? "Flw" : "Flr";
  const char* source = kSources[(pick >> 1) % 6];
  int16_t code = static_cast<int16_t>(in.Byte() % 8);
  int16_t progress = static_cast<int16_t>(in.Half());
  uint32_t id = SomeId(in);
  std::vector<uint8_t> body = in.Piece(1400);
  std::string text(body.begin(), body.end());
  text = qv::fuzz::KeptInFolder(text);
  std::vector<char> block(qv::kFileBlockHeadSize + text.size() + 8);
  int32_t n = qv::WriteFileBlock(
      block.data(), static_cast<int32_t>(block.size()), code, progress, id,
      text.data(), static_cast<int32_t>(text.size()));
  if (n < 0) return nullptr;
  // A block cut short now and then.
  if (pick & 0x80) n = n > 0 ? n - 1 - static_cast<int32_t>(in.Byte()) % n : 0;
  // The caller owns the frame and must release it with TContainer::Free().
  return qv::BuildFrameBlock(0, in.Word(), destination, source, type, nullptr,
                             block.data(), n);
}

// The frame has not passed through a link, so the link header is skipped by hand. The callers free
// the frame after the handler returns, which keeps the view usable even where it points into the
// frame.
bool Parse(qv::TContainer* frame, QVMsg* view) {
  return qv::QVMsgParse(view, frame->Data() + qv::kLinkHeaderSize,
                        frame->used - qv::kLinkHeaderSize, true) != nullptr;
}

void Step(qv::fuzz::FuzzInput& in, qv::ServerSlot* slot, qv::Abonent* record) {
  switch (in.Byte() % 7) {
    case 0: {
      qv::TContainer* frame = BuildFrame(in, "op1!AQA");
      if (frame == nullptr) break;
      QVMsg view{};
      // Held to the end of this case, since the slot is node state; the netserver case below works
      // without it.
      qv::NodeLockGuard locked;
      if (Parse(frame, &view)) qv::NodeFileTransfer(slot, &view);
      qv::TContainer::Free(frame);
      break;
    }
    case 1: {
      qv::TContainer* frame = BuildFrame(in, "_Net");
      if (frame == nullptr) break;
      QVMsg view{};
      if (Parse(frame, &view)) qv::NetFileTransfer(*record, view);
      qv::TContainer::Free(frame);
      break;
    }
    case 2:
      // Time jumps by 0 to 39 seconds but TransferSecond() runs once, so it also meets gaps
      // between its calls.
      now += in.Byte() % 40;
      qv::SetProcessNow(now);
      qv::Node().now = now;
      qv::NetServer().now = now;
      qv::TransferSecond();
      break;
    case 3: {
      std::string local = qv::fuzz::KeptInFolder(in.Text(60));
      std::string remote = qv::fuzz::KeptInFolder(in.Text(60));
      // An empty local name becomes a.txt when sending, so that the step has a real file to start
      // from; GetFile gets the empty name as it is.
      if (in.Byte() & 1)
        qv::PutFile("op2", local.empty() ? "a.txt" : local.c_str(),
                    remote.c_str());
      else
        qv::GetFile("op2", local.c_str(), remote.c_str());
      break;
    }
    case 4:
      // The id is passed as signed, so values above 0x7FFFFFFF arrive negative.
      qv::BreakFile(static_cast<int32_t>(SomeId(in)));
      break;
    case 5: {
      char text[qv::kTransferErrorSize];
      (void)qv::GetErrno(text);
      break;
    }
    default:
      qv::ExpireTransfers();
      break;
  }
  // What the two sides queued for their peers is not followed further.
  {
    // Nobody drains the queues here, so they are emptied beyond 64 entries to keep memory bounded.
    // The slot's queue needs the node lock.
    qv::NodeLockGuard locked;
    if (slot->outQueue.count > 64) slot->outQueue.Clear();
  }
  if (record->outQueue.count > 64) record->outQueue.Clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  stderr = std::fopen("/dev/null", "w");
  folder = qv::fuzz::ScratchFolder();
  // Relative file names must resolve inside the scratch folder; going on without this would let
  // transfers write where the fuzzer was started.
  if (chdir(folder.c_str()) != 0) std::abort();
  qv::SetWorkDirectoryText(folder.c_str());
  qv::fuzz::InstallFakes();
  qv::SetHostedMode(true);
  registryFile = folder + "/netsrv.xml";
  std::FILE* f = std::fopen(registryFile.c_str(), "wb");
  if (f == nullptr) std::abort();
  // OpenRecord() aborts unless op1 is listed here.
  std::fputs(
      "<?xml version=\"1.0\"?>\n<NodeConfig>\n"
      "<Arm login=\"op1\" pass=\"o1\" admin=\"true\" ctl=\"rw\"/>\n"
      "<Arm login=\"op2\" pass=\"o2\"/>\n</NodeConfig>\n",
      f);
  std::fclose(f);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::FuzzInput in(data, size);
  // Clock, transfers, files, node and netserver all start afresh, so that an input behaves the
  // same when it is replayed alone.
  now = kStart;
  qv::SetProcessNow(now);
  qv::ResetTransfersForTests();
  FreshFiles();
  qv::ServerSlot* slot = nullptr;
  {
    // The guard ends with this block because Step() takes the lock itself.
    qv::NodeLockGuard locked;
    qv::NodeStateReset();
    qv::Node().now = now;
    slot = OpenSlot();
  }
  qv::Abonent* record = OpenRecord();
  for (int step = 0; step < kMaxSteps && !in.Empty(); ++step)
    Step(in, slot, record);
  // Transfers are dropped first, while the slot and the record they may involve still exist.
  qv::ResetTransfersForTests();
  {
    qv::NodeLockGuard locked;
    qv::NodeStateReset();
  }
  qv::ResetNetServerForTests();
  return 0;
}

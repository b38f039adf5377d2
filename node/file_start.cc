#include "node/file_start.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "commands/file_block.h"
#include "commands/transfer_table.h"
#include "foundation/bounded_copy.h"
#include "foundation/text.h"
#include "message/control_message.h"
#include "message/rights.h"
#include "node/node_state.h"
#include "node/sending.h"
#include "platform/files.h"

namespace qv {

namespace {

// Body of the block that breaks a transfer off.
constexpr char kBreakText[] = "break";
// The doubling of the starts' requests and of a break.
constexpr int32_t kRequestDoubling = 1;
constexpr int32_t kBreakDoubling = 2;

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Sends with defaultDoubling set to `doubling` for this call only.
bool SendWithDoubling(int32_t doubling, const char* destination,
                      const char* type, const char* author, const char* data,
                      int32_t length) {
  NodeState& node = Node();
  const int32_t saved = node.defaultDoubling;
  node.defaultDoubling = doubling;
  bool sent = false;
  try {
    sent = SendMsg(destination, type, author, data, length);
  } catch (...) {
    node.defaultDoubling = saved;
    throw;
  }
  node.defaultDoubling = saved;
  return sent;
}

// The peer of a destination: the part after its first ':' when that is not
// empty, else the whole destination.  False when it does not fit.
bool SetPeer(FileTransfer& entry, const char* destination) {
  const char* colon = std::strchr(destination, ':');
  const char* peer =
      colon != nullptr && colon[1] != 0 ? colon + 1 : destination;
  if (std::strlen(peer) >= sizeof entry.peer) return false;
  CopyText(entry.peer, sizeof entry.peer, peer);
  return true;
}

bool WantsNotices() {
  const NodeState& node = Node();
  return node.handler != nullptr && (node.handlerMask & kMessageKindBit) != 0;
}

// Builds and sends a request; false when the body does not fit or the
// message could not be queued.
bool SendRequest(FileTransfer& entry, int16_t code, const char* destination,
                 const char* type, const char* remoteName) {
  char block[kFileBlockSize];
  const int32_t n =
      WriteFileBlock(block, sizeof block, code, 0, entry.transferId, remoteName,
                     static_cast<int32_t>(std::strlen(remoteName)));
  if (n < 0) return false;
  // A failure of the pool is a request not sent: the caller frees the
  // entry and reports it, so nothing is left taken.
  try {
    return SendWithDoubling(kRequestDoubling, destination, type, Node().login,
                            block, n);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int32_t GetFile(const char* destination, const char* localName,
                const char* remoteName) {
  destination = OrEmpty(destination);
  localName = OrEmpty(localName);
  remoteName = OrEmpty(remoteName);
  NodeLockGuard locked;
  FileTransfer* taken = TakeTransfer(ProcessNow());
  if (taken == nullptr) {
    SetTransferError("?file can't_open %s get_file", "???");
    return -1;
  }
  FileTransfer& entry = *taken;
  const std::size_t n = std::strlen(localName);
  CopyText(entry.name, sizeof entry.name, localName);
  const int t = std::snprintf(entry.temporary, sizeof entry.temporary,
                              "%s.%dtmp", entry.name, TransferIndex(entry));
  ReplaceChar(entry.name, ' ', '_');
  ReplaceChar(entry.temporary, ' ', '_');
  // A name that does not fit is refused rather than cut: a cut name would
  // write some other file.
  if (localName[0] == 0 || n >= sizeof entry.name ||
      t >= static_cast<int>(sizeof entry.temporary)) {
    entry.temporary[0] = 0;
    FreeTransfer(entry);
    SetTransferError("?file can't_open %s get_file", localName);
    return -1;
  }
  entry.file = OpenFile(entry.temporary, "wb");
  if (entry.file == nullptr) {
    SetTransferError("?file can't_open %s get_file", entry.temporary);
    entry.temporary[0] = 0;
    FreeTransfer(entry);
    return -1;
  }
  entry.notify = WantsNotices() ? 1 : 0;
  entry.state = kTransferReceiving;
  if (!SetPeer(entry, destination) ||
      !SendRequest(entry, kBlockReadRequest, destination, kFileReadType,
                   remoteName)) {
    FreeTransfer(entry);
    DeleteFile(entry.temporary);
    entry.temporary[0] = 0;
    SetTransferError("?file can't_deliver_to %s", destination);
    return -1;
  }
  return static_cast<int32_t>(entry.transferId);
}

int32_t PutFile(const char* destination, const char* localName,
                const char* remoteName) {
  destination = OrEmpty(destination);
  localName = OrEmpty(localName);
  remoteName = OrEmpty(remoteName);
  NodeLockGuard locked;
  if ((Node().nodeRights & kRightCfgWrite) == 0) {
    SetTransferError("?file can't_open %s put_file", "by_mask");
    return -1;
  }
  FileTransfer* taken = TakeTransfer(ProcessNow());
  if (taken == nullptr) {
    SetTransferError("?file can't_open %s put_file", "???");
    return -1;
  }
  FileTransfer& entry = *taken;
  FileStatus status{};
  const bool fits = std::strlen(localName) < sizeof entry.name;
  if (fits && StatFile(localName, &status) && !status.isDirectory)
    entry.file = OpenFile(localName, "rb");
  if (entry.file == nullptr) {
    FreeTransfer(entry);
    SetTransferError("?file can't_open %s put_file", localName);
    return -1;
  }
  entry.notify = WantsNotices() ? 1 : 0;
  CopyText(entry.name, sizeof entry.name, localName);
  entry.done = 0;
  entry.total = static_cast<uint32_t>(status.size);
  entry.state = kTransferSending;
  char remote[kFileBlockDataSize + 1];
  const std::size_t r = std::strlen(remoteName);
  CopyText(remote, sizeof remote, remoteName);
  ReplaceChar(remote, ' ', '_');
  if (r >= sizeof remote || !SetPeer(entry, destination) ||
      !SendRequest(entry, kBlockWriteRequest, destination, kFileWriteType,
                   remote)) {
    FreeTransfer(entry);
    SetTransferError("?file can't_deliver_to %s", destination);
    return -1;
  }
  return static_cast<int32_t>(entry.transferId);
}

void BreakFile(int32_t id) {
  const uint32_t wanted = static_cast<uint32_t>(id);
  const uint32_t index = wanted & 0xFF;
  if (index >= static_cast<uint32_t>(kTransferCount) || wanted == 0) return;
  NodeLockGuard locked;
  FileTransfer& entry = TransferEntry(static_cast<int>(index));
  if (entry.transferId != wanted) return;
  if (entry.state == kTransferReceiving) {
    if (entry.file != nullptr) {
      std::fclose(entry.file);
      entry.file = nullptr;
    }
    if (entry.temporary[0] != 0) DeleteFile(entry.temporary);
    entry.temporary[0] = 0;
  }
  char block[kFileBlockSize];
  const int32_t n =
      WriteFileBlock(block, sizeof block, kBlockError, 0, entry.transferId,
                     kBreakText, sizeof kBreakText - 1);
  // The entry is freed however the send ends.
  try {
    SendWithDoubling(kBreakDoubling, entry.peer, kFileReadType, "", block, n);
  } catch (...) {
    FreeTransfer(entry);
    throw;
  }
  FreeTransfer(entry);
}

int GetErrno(char* buffer) {
  NodeLockGuard locked;
  return TakeTransferError(buffer);
}

}  // namespace qv

#include "commands/file_transfer.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "commands/dir_command.h"
#include "commands/file_block.h"
#include "commands/service_context.h"
#include "commands/transfer_table.h"
#include "foundation/bounded_copy.h"
#include "foundation/file_time.h"
#include "foundation/text.h"
#include "message/control_message.h"
#include "message/frame.h"
#include "message/rights.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace qv {

namespace {

// The receiver waits this long between deleting the old file of the final
// name and renaming the temporary one over it.
constexpr int kRenamePauseMs = 10;
// Room for a notice text and the texts of error blocks: a file name and
// the fixed words around it, or the body of a peer's block.
constexpr int kNoticeSize = kFileBlockDataSize + 1;

void SendBlock(const ServiceContext& context, int16_t code, int16_t progress,
               uint32_t id, const char* body, int32_t bodyLength) {
  char block[kFileBlockSize];
  const int32_t n =
      WriteFileBlock(block, sizeof block, code, progress, id, body, bodyLength);
  if (n < 0) return;
  SendBack(context, kFileReadType, block, n);
}

void SendBlockText(const ServiceContext& context, int16_t code, uint32_t id,
                   const char* text) {
  SendBlock(context, code, 0, id, text,
            static_cast<int32_t>(std::strlen(text)));
}

// Copies a block's body into text (kNoticeSize bytes) as a NUL-ended text;
// a body longer than the room is cut, and a NUL inside it ends the text.
void BodyText(const FileBlock& block, char* text) {
  int32_t n = block.bodyLength;
  if (n > kNoticeSize - 1) n = kNoticeSize - 1;
  if (n < 0) n = 0;
  if (n > 0) std::memcpy(text, block.body, n);
  text[n] = 0;
}

// Tells the application of the transfer `id` with peer `peer` through the
// role's notify function.  The application may change the table, so
// callers look at the entry again afterwards.
void Notify(const ServiceContext& context, uint32_t id, const char* peer,
            int server, const char* text) {
  if (context.notify == nullptr) return;
  char peerCopy[kTransferPeerSize];
  CopyText(peerCopy, sizeof peerCopy, peer);
  context.notify(context, id, peerCopy, server, text);
}

// True while the entry still belongs to transfer id (a handler may have
// broken it off, and the entry may have been taken again).
bool StillThere(const FileTransfer& entry, uint32_t id, const char* peer) {
  return entry.transferId == id && std::strcmp(entry.peer, peer) == 0;
}

void FreeAndDeleteTemporary(FileTransfer& entry) {
  FreeTransfer(entry);
  if (entry.temporary[0] != 0) {
    DeleteFile(entry.temporary);
    entry.temporary[0] = 0;
  }
}

// An acknowledgement on a sending entry: the next data block, and the end
// block once the file is read.
void SendNextBlock(const ServiceContext& context, FileTransfer& entry) {
  if (entry.state != kTransferSending || entry.file == nullptr) return;
  char data[kFileBlockDataSize];
  const std::size_t n = std::fread(data, 1, sizeof data, entry.file);
  entry.done += static_cast<uint32_t>(n);
  int64_t percent = 100;
  if (entry.done != 0) {
    if (entry.total == 0) entry.total = 40000;
    percent = static_cast<int64_t>(entry.done) * 100 / entry.total;
  }
  // A data block says 0..99; the end block tells that the file is whole.
  const int16_t progress = static_cast<int16_t>(percent >= 100 ? 99 : percent);
  const uint32_t id = entry.transferId;
  char peer[kTransferPeerSize];
  std::memcpy(peer, entry.peer, sizeof peer);
  if (entry.notify) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", progress);
    Notify(context, id, peer, context.server, text);
    if (!StillThere(entry, id, peer)) return;
  }
  entry.lastActivity = ProcessNow();
  if (n > 0) SendBlock(context, kBlockData, progress, id, data, n);
  if (n < sizeof data || percent == 100) {
    char time[kFileTimeTextSize];
    const int length = FileTimeText(entry.name, time);
    SendBlock(context, kBlockEnd, progress, id, time, length);
    if (entry.notify) {
      entry.state = kTransferSentAll;
      std::fclose(entry.file);
      entry.file = nullptr;
    } else {
      FreeTransfer(entry);
    }
  }
}

// A data block on a receiving entry: written, acknowledged.
void TakeData(const ServiceContext& context, FileTransfer& entry,
              const FileBlock& block) {
  if (entry.state != kTransferReceiving) return;
  if (block.bodyLength > 0 && entry.file != nullptr)
    std::fwrite(block.body, 1, block.bodyLength, entry.file);
  const uint32_t id = entry.transferId;
  char peer[kTransferPeerSize];
  std::memcpy(peer, entry.peer, sizeof peer);
  if (entry.notify) {
    int progress = block.progress;
    if (progress > 99) progress = 99;
    if (progress < 0) progress = 0;
    char text[16];
    std::snprintf(text, sizeof text, "%d", progress);
    Notify(context, id, peer, context.server, text);
    if (!StillThere(entry, id, peer)) return;
  }
  entry.lastActivity = ProcessNow();
  SendBlock(context, kBlockAck, entry.requestWord, id, nullptr, 0);
}

// The end block: the receiver puts its file in place; the sender that
// waited hears the receiver's result.
void TakeEnd(const ServiceContext& context, FileTransfer& entry,
             const FileBlock& block) {
  const uint32_t id = entry.transferId;
  char peer[kTransferPeerSize];
  std::memcpy(peer, entry.peer, sizeof peer);
  const bool notify = entry.notify != 0;
  char text[kNoticeSize];
  if (entry.state == kTransferReceiving) {
    // A write that failed on the way (a full disk) must not be reported as
    // a whole file: the temporary file goes and the old file stays.
    bool writeFailed = false;
    if (entry.file != nullptr) {
      writeFailed = std::ferror(entry.file) != 0;
      if (std::fclose(entry.file) != 0) writeFailed = true;
      entry.file = nullptr;
    }
    if (writeFailed) {
      std::snprintf(text, sizeof text, "can't_write %s", entry.name);
      DeleteFile(entry.temporary);
    } else {
      DeleteFile(entry.name);
      SleepMs(kRenamePauseMs);
      if (block.bodyLength > 0) {
        char time[kFileTimeTextSize];
        int32_t n = block.bodyLength;
        if (n > kFileTimeTextSize - 1) n = kFileTimeTextSize - 1;
        std::memcpy(time, block.body, n);
        time[n] = 0;
        SetFileTimeText(entry.temporary, time);
      }
      if (RenameFile(entry.temporary, entry.name)) {
        std::snprintf(text, sizeof text, "100");
      } else {
        std::snprintf(text, sizeof text, "can't_rename %s", entry.name);
        DeleteFile(entry.temporary);
      }
    }
    entry.temporary[0] = 0;
    FreeTransfer(entry);
    // Freed before the notice, so that a handler that breaks the transfer
    // off finds nothing left to do.
    if (notify)
      Notify(context, id, peer, context.server, text);
    else
      SendBlockText(context, kBlockEnd, id, text);
    return;
  }
  if (entry.state == kTransferSentAll) {
    FreeTransfer(entry);
    BodyText(block, text);
    if (notify) Notify(context, id, peer, context.server, text);
  }
}

// An error or break from the peer ends the transfer.
void TakeError(const ServiceContext& context, FileTransfer& entry,
               const FileBlock& block) {
  const uint32_t id = entry.transferId;
  char peer[kTransferPeerSize];
  std::memcpy(peer, entry.peer, sizeof peer);
  const bool notify = entry.notify != 0;
  if (entry.state == kTransferReceiving)
    FreeAndDeleteTemporary(entry);
  else
    FreeTransfer(entry);
  if (notify) {
    char text[kNoticeSize];
    BodyText(block, text);
    Notify(context, id, peer, 0, text);
  }
}

// The temporary name of a write request; false when it does not fit.
bool ServingTemporary(const ServiceContext& context, FileTransfer& entry,
                      const char* requested) {
  const int index = TransferIndex(entry);
  const char* work = WorkDirectory();
  int n;
  // Inside a file root the temporary file stays beside the final one.
  if (context.fileRoot != nullptr ||
      (requested[0] != 0 && requested[1] == ':') || work == nullptr) {
    n = std::snprintf(
        entry.temporary, sizeof entry.temporary,
        context.role == CommandRole::kNetserver ? "%s.%dstmp" : "%s.%dtmp",
        entry.name, index);
  } else {
    n = std::snprintf(entry.temporary, sizeof entry.temporary, "%s\\%s.%dstmp",
                      work, requested, index);
  }
  if (n < 0 || n >= static_cast<int>(sizeof entry.temporary)) {
    entry.temporary[0] = 0;
    return false;
  }
  return true;
}

// A read or write request from a peer.
void ServeRequest(const ServiceContext& context, const char* peer,
                  const FileBlock& block) {
  const uint32_t id = block.transferId;
  if ((context.rights & kRightAdmin) == 0) {
    SendBlockText(context, kBlockError, id, "access_denied");
    return;
  }
  // A peer whose name does not fit could never be matched again.
  if (std::strlen(peer) >= static_cast<std::size_t>(kTransferPeerSize)) return;
  FileTransfer* taken = TakeTransfer(ProcessNow());
  if (taken == nullptr) {
    SendBlockText(context, kBlockError, id, "wait_please");
    return;
  }
  FileTransfer& entry = *taken;
  entry.state = block.code;
  entry.requestWord = block.progress;
  entry.transferId = id;
  CopyText(entry.peer, sizeof entry.peer, peer);
  entry.done = 0;
  entry.total = 0;

  const bool reading = block.code == kBlockReadRequest;
  char requested[kNoticeSize];
  BodyText(block, requested);
  char text[kNoticeSize];
  // The name as the peer sent it, resolved against the work directory (or
  // inside the file root, which refuses names that leave it); a name that
  // does not fit the entry is refused, never cut, so that no other file is
  // read or written in its place.
  char resolved[kPathSize];
  const bool fits = std::strlen(requested) < sizeof entry.name &&
                    ResolveRequestPath(resolved, requested, context.fileRoot) &&
                    std::strlen(resolved) < sizeof entry.name;
  if (fits) {
    CopyText(entry.name, sizeof entry.name, resolved);
    ReplaceChar(entry.name, '/', '\\');
  } else {
    CopyText(entry.name, sizeof entry.name, requested);
  }
  if (reading) {
    FileStatus status{};
    if (fits && StatFile(entry.name, &status) && !status.isDirectory)
      entry.file = OpenFile(entry.name, "rb");
    if (entry.file == nullptr) {
      std::snprintf(text, sizeof text, "can't_open %s access: rb", entry.name);
      FreeTransfer(entry);
      SendBlockText(context, kBlockError, id, text);
      return;
    }
    entry.total = static_cast<uint32_t>(status.size);
    SendNextBlock(context, entry);
    return;
  }
  if (fits && ServingTemporary(context, entry, requested))
    entry.file = OpenFile(entry.temporary, "wb");
  if (entry.file == nullptr) {
    std::snprintf(text, sizeof text, "can't_open %s access: wb",
                  entry.temporary[0] != 0 ? entry.temporary : entry.name);
    entry.temporary[0] = 0;
    FreeTransfer(entry);
    SendBlockText(context, kBlockError, id, text);
    return;
  }
  entry.lastActivity = ProcessNow();
  SendBlock(context, kBlockAck, entry.requestWord, id, nullptr, 0);
}

}  // namespace

void ServeFileBlock(const ServiceContext& context, const QVMsg* message) {
  const char* peer = context.requester;
  if (message == nullptr || peer == nullptr) return;
  FileBlock block;
  if (!ReadFileBlock(message->data, message->length, &block)) return;
  if (block.code < kBlockAck || block.code > kBlockWriteRequest) return;
  if (block.code >= kBlockReadRequest) {
    ServeRequest(context, peer, block);
    return;
  }
  FileTransfer* entry = FindTransfer(block.transferId, peer);
  if (entry == nullptr) return;
  switch (block.code) {
    case kBlockAck:
      SendNextBlock(context, *entry);
      return;
    case kBlockData:
      TakeData(context, *entry, block);
      return;
    case kBlockEnd:
      TakeEnd(context, *entry, block);
      return;
    default:
      TakeError(context, *entry, block);
      return;
  }
}

namespace {

// Per-second steps taken so far.
std::atomic<uint64_t> secondSteps{0};

}  // namespace

uint64_t TransferSecondCount() { return secondSteps.load(); }

void ExpireTransfers() {
  const int64_t now = ProcessNow();
  for (int i = 0; i < kTransferCount; ++i)
    ExpireTransfer(TransferEntry(i), now);
}

void TransferSecond() {
  secondSteps.fetch_add(1);
  // One counter for node and netserver: every tenth new second.
  static int calls = 0;
  if (++calls >= 10) {
    calls = 0;
    ExpireTransfers();
  }
}

}  // namespace qv

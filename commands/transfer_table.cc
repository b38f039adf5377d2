#include "commands/transfer_table.h"

#include <cstdarg>
#include <cstring>

#include "foundation/text.h"
#include "platform/files.h"

namespace qv {

namespace {

FileTransfer* Table() {
  static FileTransfer table[kTransferCount] = {};
  return table;
}

uint32_t& Serial() {
  static uint32_t serial = 0;
  return serial;
}

char* ErrorText() {
  static char text[kTransferErrorSize] = "";
  return text;
}

}  // namespace

FileTransfer& TransferEntry(int index) { return Table()[index]; }

int TransferIndex(const FileTransfer& entry) {
  return static_cast<int>(&entry - Table());
}

void ExpireTransfer(FileTransfer& entry, int64_t now) {
  if (entry.transferId == 0) return;
  if (now - entry.lastActivity <= kTransferIdleSeconds) return;
  FreeTransfer(entry);
  if (entry.temporary[0] != 0) {
    DeleteFile(entry.temporary);
    entry.temporary[0] = 0;
  }
}

FileTransfer* TakeTransfer(int64_t now) {
  for (int i = 0; i < kTransferCount; ++i) {
    FileTransfer& entry = Table()[i];
    ExpireTransfer(entry, now);
    if (entry.transferId != 0) continue;
    std::memset(&entry, 0, sizeof entry);
    entry.transferId = NextTransferId(i);
    entry.lastActivity = now;
    return &entry;
  }
  return nullptr;
}

void FreeTransfer(FileTransfer& entry) {
  if (entry.file != nullptr) {
    std::fclose(entry.file);
    entry.file = nullptr;
  }
  entry.transferId = 0;
  entry.state = kTransferFree;
}

bool PeerMatches(const char* peer, const char* source) {
  if (peer == nullptr || source == nullptr || peer[0] == 0) return false;
  if (std::strcmp(peer, source) == 0) return true;
  const std::size_t n = std::strlen(peer);
  if (WordLength(peer) != static_cast<int>(n)) return false;
  return std::strncmp(peer, source, n) == 0 &&
         (source[n] == '#' || source[n] == '!');
}

FileTransfer* FindTransfer(uint32_t id, const char* source) {
  if (id == 0) return nullptr;
  for (int i = 0; i < kTransferCount; ++i) {
    FileTransfer& entry = Table()[i];
    if (entry.transferId == id && PeerMatches(entry.peer, source))
      return &entry;
  }
  return nullptr;
}

void SetTransferSerial(uint32_t serial) { Serial() = serial; }

uint32_t NextTransferId(int index) {
  uint32_t& serial = Serial();
  ++serial;
  if (serial >= kTransferSerialWrap) serial = 1;
  return serial << 8 | static_cast<uint32_t>(index);
}

void SetTransferError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(ErrorText(), kTransferErrorSize, format, args);
  va_end(args);
}

int TakeTransferError(char* buffer) {
  char* text = ErrorText();
  const int length = static_cast<int>(std::strlen(text));
  if (length == 0) return 0;
  if (buffer != nullptr) std::memcpy(buffer, text, length + 1);
  text[0] = 0;
  return length;
}

void ResetTransfersForTests() {
  for (int i = 0; i < kTransferCount; ++i) {
    FreeTransfer(Table()[i]);
    std::memset(&Table()[i], 0, sizeof(FileTransfer));
  }
  ErrorText()[0] = 0;
  Serial() = 0;
}

}  // namespace qv

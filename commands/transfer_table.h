// The table of the file transfers of this process: 32 FileTransfer entries
// shared by every transfer in both directions, their ids, the idle expiry,
// and the text of the last failed start.  Used by the transfer's starts
// (application threads, under NodeLock) and its frame handling (the node's
// poll thread under NodeLock, or the server program's loop).
#ifndef QV_COMMANDS_TRANSFER_TABLE_H
#define QV_COMMANDS_TRANSFER_TABLE_H

#include <cstdint>
#include <cstdio>

namespace qv {

// Transfers that can run at once in one process.
constexpr int kTransferCount = 32;
// The other side's name: at most 39 characters (a full name of a node, or a
// server name and ':').
constexpr int kTransferPeerSize = 40;
// A file's final or temporary name: at most 159 characters.
constexpr int kTransferNameSize = 160;
// The text of the last failed start: at most 99 characters.
constexpr int kTransferErrorSize = 100;
// An entry idle for more than this many seconds is dropped.
constexpr int64_t kTransferIdleSeconds = 30;
// Serial numbers of transfer ids run 1..kTransferSerialWrap - 1.
constexpr uint32_t kTransferSerialWrap = 65000;

// Entry states.
constexpr int16_t kTransferFree = 0;
constexpr int16_t kTransferSentAll = 3;    // sent everything, waits the answer
constexpr int16_t kTransferSending = 4;    // reads its file and sends it
constexpr int16_t kTransferReceiving = 5;  // receives and writes

struct FileTransfer {
  int64_t lastActivity;               // taken, block sent, ack sent
  int32_t notify;                     // 1: the application hears of it
  uint32_t done;                      // bytes read so far (sending side)
  uint32_t total;                     // size of the file sent; 0 receiving
  std::FILE* file;                    // the open file, or null
  char peer[kTransferPeerSize];       // the other side's name
  char name[kTransferNameSize];       // final name on this side
  char temporary[kTransferNameSize];  // receiving side's temporary name
  int16_t state;                      // kTransfer* above
  int16_t requestWord;                // second word of the request head
  uint32_t transferId;                // 0 when the entry is free
};

// Entry i (0..31).  The entries live as long as the process.
FileTransfer& TransferEntry(int index);

// The index of an entry of the table.
int TransferIndex(const FileTransfer& entry);

// Drops the entry when it is in use and `now` is more than 30 s after its
// last activity: closes its file, frees it, and deletes its temporary file
// (when it has one).  Nobody is told.
void ExpireTransfer(FileTransfer& entry, int64_t now);

// Inspects entries 0, 1, 2 ... running the expiry on each, and takes the
// first free one: notify 0, a new transfer id (NextTransferId), an empty
// temporary name, lastActivity = now; the other fields are cleared.  Null
// when all 32 are in use.
FileTransfer* TakeTransfer(int64_t now);

// Closes the entry's file (when open) and frees the entry.  The temporary
// file stays; callers delete it where the protocol says so.
void FreeTransfer(FileTransfer& entry);

// The entry in use whose id is `id` and whose peer matches `source`
// (PeerMatches), or null.
FileTransfer* FindTransfer(uint32_t id, const char* source);

// True when a block whose frame came from `source` belongs to an entry of
// `peer`: the names are equal, or peer is a bare login and source is that
// login's full name (the login followed by '#' or '!' and its host code),
// which is how a node named by its login answers.
bool PeerMatches(const char* peer, const char* source);

// (serial << 8) | index with the next serial number: it is incremented
// first and set back to 1 when it reaches 65,000.  Under NodeLock.
uint32_t NextTransferId(int index);

// Sets the serial number the next id increments (the node draws it when it
// starts).
void SetTransferSerial(uint32_t serial);

// Sets the text of the last failed start (formatted, cut to 99 characters).
void SetTransferError(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Copies the text of the last failed start into buffer (when buffer is not
// null and the text is not empty; the caller gives room for 100 bytes),
// empties it, and returns its length (0 when there was none).
int TakeTransferError(char* buffer);

// Tests: closes every open file and frees every entry, empties the error
// text, sets the serial to 0.  Temporary files stay.
void ResetTransfersForTests();

}  // namespace qv

#endif  // QV_COMMANDS_TRANSFER_TABLE_H

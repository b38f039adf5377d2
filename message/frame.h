// The message frame: a 12-byte head (length, seq, piece), lettered lines
// ('C' type, 'D' destination, 'S' source, optional 'A' author, "N") and the
// data; and QVMsg, the parsed view of one received frame.  Every sender and
// receiver of the node library and the netserver uses it.  Stateless: the
// builder and the parser may run on any thread, each on its own buffers.
#ifndef QV_MESSAGE_FRAME_H
#define QV_MESSAGE_FRAME_H

#include <cstddef>
#include <cstdint>

#include "foundation/wire.h"

// The parsed view of one frame.  It lives in the block that holds the frame
// (TContainer) and points into that frame; it owns nothing, except for a
// rebuilt split message (piece == qv::kRebuiltPiece), whose data block the
// node's delivery allocates and frees with the view.  Declared in the global
// namespace because the C header names it as the opaque `struct QVMsg`.
struct QVMsg {
  int32_t length;           // head word 0: number of data bytes
  uint32_t seq;             // head word 1: the sender's message number
  uint32_t piece;           // head word 2: 0, or piece number (bit 31: last)
  int32_t server;           // server slot 1..10 it came by; set by delivery
  const char* author;       // 'A' line, or an empty text
  const char* destination;  // 'D' line, or an empty text
  const char* source;       // 'S' line, or an empty text
  const char* type;         // 'C' line, or an empty text
  char* data;               // first data byte, or null
};

namespace qv {

// The binary head: three little-endian 32-bit words.
constexpr int kFrameHeadSize = 12;
// Everything from the first letter up to the line feed of the "N" line must
// lie within this many bytes after the binary head.
constexpr int kLetteredLimit = 100;
// Bit of `piece` that marks the highest-numbered piece of a split message.
constexpr uint32_t kLastPieceFlag = 0x80000000u;
// `piece` of a view whose data the node's delivery replaced by a rebuilt
// split message; its data block then belongs to the view.
constexpr uint32_t kRebuiltPiece = 100000;
// Room for a frame head built on a caller's stack.  A head that a receiver
// can take is at most kFrameHeadSize + kLetteredLimit bytes; the rest is
// slack for names that are too long to be accepted anyway.
constexpr std::size_t kHeadBufferSize = 300;

// The empty text that the view's text fields point at when their line is
// missing.  Never written to.
extern const char kEmptyText[];

// Writes the head of a frame into `head` (room for `headSize` bytes): the
// lines 'C' type, 'D' destination, 'S' source, 'A' author (only when author
// is given and non-empty), "N", then length, seq and piece in the head
// words.  Returns the number of head bytes written (12 plus the lines).
// Returns 0, and the caller sends nothing, when type, destination or source
// is null or empty, or when the head does not fit in headSize bytes.  The
// 100-byte limit of the lettered part is not checked here.
int QVMsgBuild(char* head, uint32_t piece, const char* destination,
               const char* source, const char* type, const char* author,
               uint32_t seq, int32_t length,
               std::size_t headSize = kHeadBufferSize);

// Checks the `size` bytes at `frame` and fills `view`.  Returns view, or
// null when the frame is bad (after one line "QVMsgParse=BAD=%d,%s,%s]\n"
// on the standard error stream).  Never reads outside frame[0..size).  With
// `terminate` the parser writes a NUL over the line feed of each accepted
// line and one NUL at frame[size]: the buffer must then have at least one
// spare byte beyond `size` (pool blocks have).  Without it the frame is left
// untouched and each text field ends at its line feed.  The view's `server`
// field is not touched.  Any size (0, negative, shorter than the head) is
// handled: those frames are bad.
QVMsg* QVMsgParse(QVMsg* view, char* frame, int size, bool terminate);

// True when the view's text field (ending at a NUL or a line feed) is
// exactly `text`.  Used for "_Net" tests on terminated and untouched frames.
bool FieldEquals(const char* field, const char* text);

// Number of bytes of a view's text field before its NUL or line feed.
std::size_t FieldLength(const char* field);

// True when the view's source is exactly "_Net" (a frame from a server).
bool IsFromServer(const QVMsg& view);

}  // namespace qv

#endif  // QV_MESSAGE_FRAME_H

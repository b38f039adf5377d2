// Pooled blocks (TContainer) holding every datagram and queued frame, the
// FIFO queues chained through them (TContainerList), and PutMsg, which
// queues one outgoing frame for a peer.  The pool keeps a bounded amount
// of free blocks and releases the rest.  Used by the link, the node library
// and the netserver.  Not locked: a node uses blocks on its poll thread or
// under NodeLock, the server program on its one thread (the pool is global).
#ifndef QV_MESSAGE_TCONTAINER_H
#define QV_MESSAGE_TCONTAINER_H

#include <cstddef>
#include <cstdint>

#include "foundation/wire.h"
#include "message/frame.h"

namespace qv {

// Blocks whose size is at most this many bytes are pool blocks: they are
// made with a data area of this size whatever was asked for, and go back to
// the pool when freed.  Larger ones are made to measure.
constexpr int32_t kPoolBlockSize = 300;
// Spare bytes behind every data area: room for the NUL that QVMsgParse
// writes after the last data byte.
constexpr int32_t kBlockSpareBytes = 4;
// Bytes at the start of a block's data area kept free for the link's
// datagram header; the frame follows them.

// `mark` of an urgent datagram: sent once, never repeated.
constexpr uint32_t kUrgentMark = 16;
// The free pool blocks kept for reuse, in bytes, unless set otherwise;
// blocks freed beyond it go back to the system.
constexpr int64_t kDefaultPoolKeepBytes = 8 * 1024 * 1024;

// One block.  Fields in this order: link word, used, size, mark, view, then
// the data area of `size` bytes (and kBlockSpareBytes spare) right behind
// the record (Data()).
struct TContainer {
  // HeldMark() while held by its user (in no queue); while in a queue the
  // next block of that queue, or null for the last.
  TContainer* link;
  int32_t used;   // bytes in use in the data area
  int32_t size;   // capacity in use: the requested size rounded up to 4
  uint32_t mark;  // 0 from Getbuf; kUrgentMark; the link's tick count
  QVMsg view;     // the parsed view of the frame in this block

  // The link word of a held block.
  static TContainer* HeldMark() { return reinterpret_cast<TContainer*>(1); }
  bool IsHeld() const { return link == HeldMark(); }

  // The data area: `size` bytes plus kBlockSpareBytes.
  char* Data() { return reinterpret_cast<char*>(this + 1); }
  const char* Data() const { return reinterpret_cast<const char*>(this + 1); }

  // A held block with used 0, mark 0, an empty view and size = `size`
  // rounded up to a multiple of 4; from the pool when that is at most
  // kPoolBlockSize and the pool has one (a new pool block of size 300
  // otherwise).  Raises "TContainer::Getbuf()=0" when no memory can be had
  // (also for a negative size).  The caller owns the block until it queues
  // or frees it.
  static TContainer* Getbuf(int32_t size);

  // Returns a block to the pool (size at most kPoolBlockSize) or releases it.
  // Raises "TContainer::Free(0)" for null, "TContainer::Free(busy)" for a
  // made-to-measure block that is not held, "TContainer::Put(buzy)" for a
  // pool block that is not held.
  static void Free(TContainer* block);

  // A held copy of `block`: same size, used, mark and bytes, and the view
  // with its pointers moved into the copy.  Raises as Getbuf.
  static TContainer* Clone(const TContainer& block);

  // Replaces the content: used = length; returns used.  Raises
  // "TContainer::Put(busy)" when the block is not held and
  // "TContainer::Put(L>S)" when length exceeds size (or is negative).
  int32_t Put(const void* bytes, int32_t length);

  // Appends at used; returns the new used.  Raises "TContainer::Add(L>S)"
  // when used + length would exceed size (or length is negative).
  int32_t Add(const void* bytes, int32_t length);

  // Writes at `offset`; used becomes offset + length when that is larger;
  // returns used.  Raises "TContainer::Insert(L>S)" when offset + length
  // would exceed size (or either is negative).
  int32_t Insert(int32_t offset, const void* bytes, int32_t length);

  // Number of blocks waiting in the pool (for tests and statistics).
  static int32_t PoolCount();
  // The memory one pool block takes, record and data area together.
  static int64_t PoolBlockBytes();
  // Bounds the free blocks the pool keeps to `bytes` (whole blocks); a
  // block freed into a full pool is released.  0 keeps every freed block.
  // Blocks already waiting beyond a smaller bound are released now.
  static void SetPoolKeepBytes(int64_t bytes);
  static int64_t PoolKeepBytes();
  // Hands memory freed since the last call back to the system when at
  // least `threshold` bytes of blocks were released meanwhile; returns
  // whether it did.  For a loop's periodic work.
  static bool ReturnFreedMemory(int64_t threshold);
  // Releases every pool block; the pool starts again empty.  For tests.
  static void ReleasePoolForTests();
};

// The memory a block takes: its record, its data area (a whole pool area
// for a pool block) and the spare bytes.
inline int64_t MemoryOf(const TContainer& block) {
  return static_cast<int64_t>(sizeof(TContainer)) +
         (block.size <= kPoolBlockSize ? kPoolBlockSize : block.size) +
         kBlockSpareBytes;
}

// A FIFO queue chained through the blocks' link words.  `head` is null when
// empty; `tail` is meaningful only while head is not.
struct TContainerList {
  TContainer* head = nullptr;
  int32_t count = 0;
  TContainer* tail = nullptr;
  // The memory of the blocks in the queue (MemoryOf), kept by Put, Get and
  // Clear; code that relinks blocks itself keeps it right too.
  int64_t bytes = 0;

  // Appends a held block at the tail; it now belongs to the queue.  Raises
  // "TContainer::Put(buzy)" when the block is not held.
  void Put(TContainer* block);
  // Takes the head block out and returns it held (the caller owns it), or
  // null when the queue is empty.
  TContainer* Get();
  // The head block without taking it, or null when empty.
  TContainer* First() const { return head; }
  // Takes `block` out of the queue wherever it stands and returns it held;
  // `previous` is the block before it (null when it is the head).
  TContainer* Unlink(TContainer* previous, TContainer* block);
  // Frees every block of the queue (TContainer::Free) and leaves it empty.
  void Clear();
};

// Builds a frame (QVMsgBuild with the given author, which may be null) into
// a new held block: link header room of kLinkHeaderSize bytes, the head,
// the data; used = 12 + head + length.  Returns null, and makes no block,
// when the head cannot be built (empty type, destination or source) or
// length is negative.  Pool failures are raised.  The caller owns the block.
TContainer* BuildFrameBlock(uint32_t piece, uint32_t seq,
                            const char* destination, const char* source,
                            const char* type, const char* author,
                            const void* data, int32_t length);

// Composes one outgoing frame without author and appends it to `outQueue`
// (the outgoing queue of a node's server slot or of a netserver abonent).
// Returns true when queued; false, with nothing queued, when the head cannot
// be built.  Pool failures are raised.
bool PutMsg(TContainerList& outQueue, uint32_t piece, uint32_t seq,
            const char* destination, const char* source, const char* type,
            const void* data, int32_t length);

// Queues a message of `length` bytes as the node and the netserver send
// it: one frame (piece 0) when it fits kPieceSize bytes, else pieces of
// kPieceSize bytes (the last one shorter) from the last down to the first,
// the last carrying kLastPieceFlag; each frame takes the next seq of
// nextSeq.  False, with nothing queued and no seq taken, when it would take
// more than kMaxPieces pieces (no receiver could rebuild it); false when a
// head cannot be built (pieces queued before stay).  Pool failures are
// raised.
bool PutSplitMsg(TContainerList& outQueue, uint32_t (*nextSeq)(),
                 const char* destination, const char* source, const char* type,
                 const char* data, int32_t length);

}  // namespace qv

#endif  // QV_MESSAGE_TCONTAINER_H

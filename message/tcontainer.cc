#include "message/tcontainer.h"

#include <atomic>
#include <cstring>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "foundation/failure.h"

namespace qv {

namespace {

// The process-wide pool of free small blocks.  It starts empty and grows
// up to its bound; blocks freed beyond the bound are released.
TContainerList& Pool() {
  static TContainerList pool;
  return pool;
}

// The bound in blocks (0: none), and the bytes released since memory was
// last handed back.  Atomic: a node's threads free blocks under its lock,
// but the bound may be set by another thread.
std::atomic<int32_t> poolKeepBlocks{static_cast<int32_t>(
    kDefaultPoolKeepBytes /
    (sizeof(TContainer) + kPoolBlockSize + kBlockSpareBytes))};
std::atomic<int64_t> releasedBytes{0};

void ResetView(QVMsg* view) {
  view->length = 0;
  view->seq = 0;
  view->piece = 0;
  view->server = 0;
  view->author = kEmptyText;
  view->destination = kEmptyText;
  view->source = kEmptyText;
  view->type = kEmptyText;
  view->data = nullptr;
}

// A new held block with a data area of `capacity` bytes (and the spare).
TContainer* NewBlock(int32_t capacity) {
  void* memory =
      ::operator new(sizeof(TContainer) + static_cast<std::size_t>(capacity) +
                         kBlockSpareBytes,
                     std::nothrow);
  if (memory == nullptr) throw Failure("TContainer::Getbuf()=0");
  TContainer* block = static_cast<TContainer*>(memory);
  block->link = TContainer::HeldMark();
  block->used = 0;
  block->size = capacity;
  block->mark = 0;
  return block;
}

void Release(TContainer* block) {
  releasedBytes.fetch_add(
      static_cast<int64_t>(sizeof(TContainer)) + block->size + kBlockSpareBytes,
      std::memory_order_relaxed);
  ::operator delete(block);
}

// Moves a view pointer that points into `from`'s data area to the same
// place in `to`'s; other pointers (the shared empty text, a rebuilt data
// block) stay as they are.
template <typename T>
T* Rebase(T* pointer, const TContainer& from, TContainer* to) {
  const char* p = reinterpret_cast<const char*>(pointer);
  const char* begin = from.Data();
  const char* end = begin + from.size + kBlockSpareBytes;
  if (p < begin || p >= end) return pointer;
  return reinterpret_cast<T*>(to->Data() + (p - begin));
}

}  // namespace

TContainer* TContainer::Getbuf(int32_t size) {
  // Sizes near the top of int32_t cannot be rounded; treat them as memory
  // that cannot be had, like a negative size.
  if (size < 0 || size > INT32_MAX - 3) throw Failure("TContainer::Getbuf()=0");
  const int32_t rounded = (size + 3) & ~3;
  TContainer* block;
  if (rounded <= kPoolBlockSize) {
    block = Pool().Get();
    if (block == nullptr) {
      block = NewBlock(kPoolBlockSize);
    } else {
      block->size = rounded;
    }
  } else {
    block = NewBlock(rounded);
  }
  block->used = 0;
  block->mark = 0;
  ResetView(&block->view);
  return block;
}

void TContainer::Free(TContainer* block) {
  if (block == nullptr) throw Failure("TContainer::Free(0)");
  if (block->size > kPoolBlockSize) {
    if (!block->IsHeld()) throw Failure("TContainer::Free(busy)");
    block->link = nullptr;
    Release(block);
    return;
  }
  const int32_t keep = poolKeepBlocks.load(std::memory_order_relaxed);
  if (keep > 0 && Pool().count >= keep) {
    // Raise as the pool would for a block that is still in a queue.
    if (!block->IsHeld()) throw Failure("TContainer::Put(buzy)");
    block->size = kPoolBlockSize;  // the whole area is released
    Release(block);
    return;
  }
  Pool().Put(block);
}

TContainer* TContainer::Clone(const TContainer& block) {
  TContainer* copy = Getbuf(block.size);
  copy->used = block.used;
  copy->mark = block.mark;
  std::memcpy(copy->Data(), block.Data(),
              static_cast<std::size_t>(block.size) + kBlockSpareBytes);
  copy->view = block.view;
  copy->view.author = Rebase(block.view.author, block, copy);
  copy->view.destination = Rebase(block.view.destination, block, copy);
  copy->view.source = Rebase(block.view.source, block, copy);
  copy->view.type = Rebase(block.view.type, block, copy);
  copy->view.data = Rebase(block.view.data, block, copy);
  return copy;
}

int32_t TContainer::Put(const void* bytes, int32_t length) {
  if (!IsHeld()) throw Failure("TContainer::Put(busy)");
  if (length < 0 || length > size) throw Failure("TContainer::Put(L>S)");
  if (length > 0) std::memmove(Data(), bytes, static_cast<std::size_t>(length));
  used = length;
  return used;
}

int32_t TContainer::Add(const void* bytes, int32_t length) {
  // Compared as size - used so that a huge length cannot wrap the sum.
  if (length < 0 || used < 0 || length > size - used)
    throw Failure("TContainer::Add(L>S)");
  if (length > 0)
    std::memmove(Data() + used, bytes, static_cast<std::size_t>(length));
  used += length;
  return used;
}

int32_t TContainer::Insert(int32_t offset, const void* bytes, int32_t length) {
  if (offset < 0 || length < 0 || offset > size || length > size - offset)
    throw Failure("TContainer::Insert(L>S)");
  if (length > 0)
    std::memmove(Data() + offset, bytes, static_cast<std::size_t>(length));
  if (offset + length > used) used = offset + length;
  return used;
}

int32_t TContainer::PoolCount() { return Pool().count; }

int64_t TContainer::PoolBlockBytes() {
  return static_cast<int64_t>(sizeof(TContainer)) + kPoolBlockSize +
         kBlockSpareBytes;
}

void TContainer::SetPoolKeepBytes(int64_t bytes) {
  int64_t blocks = bytes <= 0 ? 0 : bytes / PoolBlockBytes();
  if (bytes > 0 && blocks == 0) blocks = 1;
  if (blocks > INT32_MAX) blocks = INT32_MAX;
  poolKeepBlocks.store(static_cast<int32_t>(blocks));
  TContainerList& pool = Pool();
  while (blocks > 0 && pool.count > blocks) {
    TContainer* block = pool.Get();
    block->size = kPoolBlockSize;
    Release(block);
  }
}

int64_t TContainer::PoolKeepBytes() {
  return static_cast<int64_t>(poolKeepBlocks.load()) * PoolBlockBytes();
}

bool TContainer::ReturnFreedMemory(int64_t threshold) {
  if (releasedBytes.load(std::memory_order_relaxed) < threshold) return false;
  releasedBytes.store(0, std::memory_order_relaxed);
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  return true;
}

void TContainer::ReleasePoolForTests() {
  TContainerList& pool = Pool();
  while (TContainer* block = pool.Get()) Release(block);
}

void TContainerList::Put(TContainer* block) {
  if (block == nullptr || !block->IsHeld())
    throw Failure("TContainer::Put(buzy)");
  block->link = nullptr;
  if (head != nullptr) {
    tail->link = block;
  } else {
    head = block;
  }
  tail = block;
  ++count;
  bytes += MemoryOf(*block);
}

TContainer* TContainerList::Get() {
  TContainer* block = head;
  if (block == nullptr) return nullptr;
  head = block->link;
  block->link = TContainer::HeldMark();
  --count;
  bytes -= MemoryOf(*block);
  return block;
}

TContainer* TContainerList::Unlink(TContainer* previous, TContainer* block) {
  if (previous != nullptr)
    previous->link = block->link;
  else
    head = block->link;
  if (tail == block) tail = previous;
  if (head == nullptr) tail = nullptr;
  --count;
  bytes -= MemoryOf(*block);
  block->link = TContainer::HeldMark();
  return block;
}

void TContainerList::Clear() {
  // Detach the chain first: freeing a pool block puts it on the pool, which
  // reuses its link word.
  TContainer* block = head;
  head = nullptr;
  tail = nullptr;
  count = 0;
  bytes = 0;
  while (block != nullptr) {
    TContainer* next = block->link;
    block->link = TContainer::HeldMark();
    TContainer::Free(block);
    block = next;
  }
}

TContainer* BuildFrameBlock(uint32_t piece, uint32_t seq,
                            const char* destination, const char* source,
                            const char* type, const char* author,
                            const void* data, int32_t length) {
  if (length < 0) return nullptr;
  char head[kHeadBufferSize];
  const int headSize = QVMsgBuild(head, piece, destination, source, type,
                                  author, seq, length, sizeof head);
  if (headSize == 0) return nullptr;
  const int64_t total =
      static_cast<int64_t>(kLinkHeaderSize) + headSize + length;
  if (total > INT32_MAX - 3) throw Failure("TContainer::Getbuf()=0");
  TContainer* block = TContainer::Getbuf(static_cast<int32_t>(total));
  block->Insert(kLinkHeaderSize, head, headSize);
  block->Add(data, length);
  return block;
}

bool PutMsg(TContainerList& outQueue, uint32_t piece, uint32_t seq,
            const char* destination, const char* source, const char* type,
            const void* data, int32_t length) {
  TContainer* block = BuildFrameBlock(piece, seq, destination, source, type,
                                      nullptr, data, length);
  if (block == nullptr) return false;
  outQueue.Put(block);
  return true;
}

bool PutSplitMsg(TContainerList& outQueue, uint32_t (*nextSeq)(),
                 const char* destination, const char* source, const char* type,
                 const char* data, int32_t length) {
  if (length <= kPieceSize)
    return PutMsg(outQueue, 0, nextSeq(), destination, source, type, data,
                  length);
  const uint32_t pieces =
      (static_cast<uint32_t>(length) + kPieceSize - 1) / kPieceSize;
  if (pieces > kMaxPieces) return false;
  for (uint32_t k = pieces; k >= 1; --k) {
    const uint32_t offset = (k - 1) * kPieceSize;
    const int32_t size = static_cast<int32_t>(
        length - offset < static_cast<uint32_t>(kPieceSize) ? length - offset
                                                            : kPieceSize);
    const uint32_t piece = k == pieces ? (k | kLastPieceFlag) : k;
    if (!PutMsg(outQueue, piece, nextSeq(), destination, source, type,
                data + offset, size))
      return false;
  }
  return true;
}

}  // namespace qv

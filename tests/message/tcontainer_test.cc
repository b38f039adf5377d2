// Pooled blocks, their queues and PutMsg: sizes, the pool's reuse, and the
// failure texts that misuse raises.
#include "message/tcontainer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/failure.h"

namespace qv {
namespace {

class TContainerTest : public testing::Test {
 protected:
  void SetUp() override { TContainer::ReleasePoolForTests(); }
  void TearDown() override { TContainer::ReleasePoolForTests(); }
};

// The text of the failure `action` raises, or "" when it raises none.
std::string FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

TEST_F(TContainerTest, SmallRequestsComeFromThePoolAndGoBack) {
  // Empty pool: a new pool block of the full 300 bytes, whatever was asked.
  TContainer* first = TContainer::Getbuf(0);
  EXPECT_EQ(first->size, kPoolBlockSize);
  EXPECT_TRUE(first->IsHeld());
  EXPECT_EQ(first->used, 0);
  EXPECT_EQ(first->mark, 0u);
  TContainer::Free(first);
  EXPECT_EQ(TContainer::PoolCount(), 1);

  // Warm pool: the same block, with the size asked for (rounded to 4).
  TContainer* zero = TContainer::Getbuf(0);
  EXPECT_EQ(zero, first);
  EXPECT_EQ(zero->size, 0);
  EXPECT_EQ(TContainer::PoolCount(), 0);
  char byte = 'b';
  EXPECT_EQ(FailureOf([&] { zero->Add(&byte, 1); }), "TContainer::Add(L>S)");
  TContainer::Free(zero);

  TContainer* b297 = TContainer::Getbuf(297);
  EXPECT_EQ(b297->size, 300);
  TContainer::Free(b297);
  EXPECT_EQ(TContainer::PoolCount(), 1);

  TContainer* b201 = TContainer::Getbuf(201);
  EXPECT_EQ(b201->size, 204);
  // The recycled block still has its 300 bytes behind the smaller size.
  b201->mark = kUrgentMark;
  b201->used = 7;
  TContainer::Free(b201);
  TContainer* again = TContainer::Getbuf(40);
  EXPECT_EQ(again->mark, 0u);
  EXPECT_EQ(again->used, 0);
  EXPECT_EQ(again->view.data, nullptr);
  TContainer::Free(again);
}

TEST_F(TContainerTest, LargeRequestsAreMadeToMeasureAndReleased) {
  TContainer* block = TContainer::Getbuf(301);
  EXPECT_EQ(block->size, 304);
  std::memset(block->Data(), 'z', 304 + kBlockSpareBytes);
  TContainer::Free(block);
  EXPECT_EQ(TContainer::PoolCount(), 0);
}

TEST_F(TContainerTest, MisuseRaisesItsFixedText) {
  TContainerList queue;
  TContainer::Free(TContainer::Getbuf(0));  // warm the pool: size 40 is 40
  TContainer* small = TContainer::Getbuf(40);
  ASSERT_EQ(small->size, 40);
  TContainer* large = TContainer::Getbuf(400);
  char bytes[64] = {};
  struct Case {
    const char* what;
    std::function<void()> action;
    const char* text;
  } cases[] = {
      {"negative size", [] { TContainer::Getbuf(-1); },
       "TContainer::Getbuf()=0"},
      {"free null", [] { TContainer::Free(nullptr); }, "TContainer::Free(0)"},
      {"put too long", [&] { small->Put(bytes, 41); }, "TContainer::Put(L>S)"},
      {"add too long", [&] { small->Add(bytes, 41); }, "TContainer::Add(L>S)"},
      {"add negative", [&] { small->Add(bytes, -1); }, "TContainer::Add(L>S)"},
      {"insert too far", [&] { small->Insert(30, bytes, 11); },
       "TContainer::Insert(L>S)"},
      {"insert negative offset", [&] { small->Insert(-4, bytes, 4); },
       "TContainer::Insert(L>S)"},
      {"queue small", [&] { queue.Put(small); }, ""},
      {"queue small twice", [&] { queue.Put(small); }, "TContainer::Put(buzy)"},
      {"put into queued", [&] { small->Put(bytes, 1); },
       "TContainer::Put(busy)"},
      {"free queued pool block", [&] { TContainer::Free(small); },
       "TContainer::Put(buzy)"},
      {"queue large", [&] { queue.Put(large); }, ""},
      {"free queued large block", [&] { TContainer::Free(large); },
       "TContainer::Free(busy)"},
  };
  for (const Case& k : cases) EXPECT_EQ(FailureOf(k.action), k.text) << k.what;
  EXPECT_EQ(queue.count, 2);
  queue.Clear();
}

TEST_F(TContainerTest, InsertReservesRoomAndAddFillsUpToSize) {
  TContainer::Free(TContainer::Getbuf(0));  // warm the pool
  TContainer* block = TContainer::Getbuf(40);
  ASSERT_EQ(block->size, 40);
  EXPECT_EQ(block->Insert(12, "0123456789", 10), 22);
  EXPECT_EQ(block->Add("abcdefghijklmnopqr", 18), 40);
  EXPECT_EQ(std::string(block->Data() + 12, 28),
            "0123456789abcdefghijklmnopqr");
  EXPECT_EQ(FailureOf([&] { block->Add("s", 1); }), "TContainer::Add(L>S)");
  // Writing inside what is used does not shrink it.
  EXPECT_EQ(block->Insert(0, "hd", 2), 40);
  EXPECT_EQ(block->Put("new", 3), 3);
  EXPECT_EQ(std::string(block->Data(), 3), "new");
  TContainer::Free(block);
}

TEST_F(TContainerTest, QueueIsFirstInFirstOut) {
  TContainerList queue;
  EXPECT_EQ(queue.Get(), nullptr);
  EXPECT_EQ(queue.count, 0);
  EXPECT_EQ(queue.First(), nullptr);

  TContainer* blocks[3];
  for (TContainer*& b : blocks) {
    b = TContainer::Getbuf(8);
    queue.Put(b);
    EXPECT_FALSE(b->IsHeld());
  }
  EXPECT_EQ(queue.count, 3);
  EXPECT_EQ(queue.First(), blocks[0]);
  EXPECT_EQ(blocks[2]->link, nullptr) << "the last block ends the chain";
  // A block taken out and put back goes behind the others.
  TContainer* got = queue.Get();
  EXPECT_EQ(got, blocks[0]);
  EXPECT_TRUE(got->IsHeld());
  queue.Put(got);
  EXPECT_EQ(queue.Get(), blocks[1]);
  EXPECT_EQ(queue.Get(), blocks[2]);
  EXPECT_EQ(queue.Get(), blocks[0]);
  EXPECT_EQ(queue.count, 0);
  EXPECT_EQ(queue.Get(), nullptr);
  for (TContainer* b : blocks) TContainer::Free(b);
}

TEST_F(TContainerTest, ClearFreesEveryBlock) {
  TContainerList queue;
  queue.Put(TContainer::Getbuf(8));
  queue.Put(TContainer::Getbuf(1000));
  queue.Put(TContainer::Getbuf(100));
  queue.Clear();
  EXPECT_EQ(queue.count, 0);
  EXPECT_EQ(queue.First(), nullptr);
  EXPECT_EQ(TContainer::PoolCount(), 2) << "the large block is released";
  // The queue works again after a clear.
  queue.Put(TContainer::Getbuf(8));
  EXPECT_EQ(queue.count, 1);
  queue.Clear();
}

TEST_F(TContainerTest, QueueCountsTheMemoryOfItsBlocks) {
  TContainerList queue;
  TContainer* small = TContainer::Getbuf(8);
  TContainer* large = TContainer::Getbuf(1000);
  // A pool block takes a whole pool area, however little was asked for.
  EXPECT_EQ(MemoryOf(*small), TContainer::PoolBlockBytes());
  EXPECT_EQ(MemoryOf(*large),
            TContainer::PoolBlockBytes() - kPoolBlockSize + 1000);
  queue.Put(small);
  queue.Put(large);
  EXPECT_EQ(queue.bytes, MemoryOf(*small) + MemoryOf(*large));
  TContainer* got = queue.Get();
  EXPECT_EQ(queue.bytes, MemoryOf(*large));
  TContainer::Free(got);
  queue.Put(TContainer::Getbuf(8));
  queue.Clear();
  EXPECT_EQ(queue.bytes, 0);
}

TEST_F(TContainerTest, PoolKeepsABoundedNumberOfFreeBlocks) {
  const int64_t saved = TContainer::PoolKeepBytes();
  struct Case {
    int64_t keepBytes;
    int kept;  // of 10 blocks freed
  } cases[] = {
      {3 * TContainer::PoolBlockBytes(), 3},
      {3 * TContainer::PoolBlockBytes() + 1, 3},  // whole blocks only
      {1, 1},                                     // at least one block
      {0, 10},                                    // no bound
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keepBytes);
    TContainer::ReleasePoolForTests();
    TContainer::SetPoolKeepBytes(c.keepBytes);
    TContainer* blocks[10];
    for (TContainer*& b : blocks) b = TContainer::Getbuf(100);
    for (TContainer* b : blocks) TContainer::Free(b);
    EXPECT_EQ(TContainer::PoolCount(), c.kept);
    // A block released past the bound still raises as the pool would.
    TContainer* queued = TContainer::Getbuf(8);
    TContainerList queue;
    queue.Put(queued);
    EXPECT_EQ(FailureOf([&] { TContainer::Free(queued); }),
              "TContainer::Put(buzy)");
    queue.Clear();
  }
  // A smaller bound gives back what the pool holds beyond it at once.
  TContainer::SetPoolKeepBytes(2 * TContainer::PoolBlockBytes());
  EXPECT_EQ(TContainer::PoolCount(), 2);
  // Released blocks are handed back to the system once enough were.
  TContainer::ReturnFreedMemory(0);
  EXPECT_FALSE(TContainer::ReturnFreedMemory(INT64_MAX));
  TContainer::SetPoolKeepBytes(saved);
}

TEST_F(TContainerTest, CloneCopiesBytesAndMovesTheView) {
  TContainerList queue;
  ASSERT_TRUE(PutMsg(queue, 0, 5, "op2", "op1", "ctl", "hi", 2));
  TContainer* block = queue.Get();
  ASSERT_NE(
      QVMsgParse(&block->view, block->Data() + 12, block->used - 12, true),
      nullptr);
  block->mark = kUrgentMark;
  TContainer* copy = TContainer::Clone(*block);
  EXPECT_NE(copy, block);
  EXPECT_TRUE(copy->IsHeld());
  EXPECT_EQ(copy->size, block->size);
  EXPECT_EQ(copy->used, block->used);
  EXPECT_EQ(copy->mark, kUrgentMark);
  EXPECT_EQ(copy->view.type, copy->Data() + (block->view.type - block->Data()));
  EXPECT_STREQ(copy->view.source, "op1");
  EXPECT_EQ(copy->view.author, kEmptyText);
  TContainer::Free(block);
  EXPECT_STREQ(copy->view.data, "hi");
  TContainer::Free(copy);
}

TEST_F(TContainerTest, PutMsgQueuesOneFrameBehindTheLinkHeader) {
  TContainerList queue;
  const std::string data(1000, 'd');
  ASSERT_TRUE(PutMsg(queue, 0x80000002, 41, "op2", "op1!AQA", "ctl",
                     data.data(), static_cast<int32_t>(data.size())));
  ASSERT_EQ(queue.count, 1);
  TContainer* block = queue.Get();
  char head[kHeadBufferSize];
  const int headSize =
      QVMsgBuild(head, 0x80000002, "op2", "op1!AQA", "ctl", nullptr, 41, 1000);
  EXPECT_EQ(block->used, 12 + headSize + 1000);
  EXPECT_EQ(std::string(block->Data() + 12, headSize),
            std::string(head, headSize));
  QVMsg* view =
      QVMsgParse(&block->view, block->Data() + 12, block->used - 12, true);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->seq, 41u);
  EXPECT_EQ(view->piece, 0x80000002u);
  EXPECT_EQ(std::string(view->data, view->length), data);
  TContainer::Free(block);

  // Nothing is queued when the head cannot be built.
  EXPECT_FALSE(PutMsg(queue, 0, 1, "", "op1", "ctl", "x", 1));
  EXPECT_FALSE(PutMsg(queue, 0, 1, "op2", "", "ctl", "x", 1));
  EXPECT_FALSE(PutMsg(queue, 0, 1, "op2", "op1", "", "x", 1));
  EXPECT_EQ(queue.count, 0);
  EXPECT_EQ(TContainer::PoolCount(), 0) << "no block was taken for nothing";

  // An empty text ("echo" without argument) still makes a frame.
  EXPECT_TRUE(PutMsg(queue, 0, 2, "op1", "srv:", "synfo", nullptr, 0));
  queue.Clear();
}

uint32_t splitSeq = 0;
uint32_t NextSplitSeq() { return ++splitSeq; }

// The one splitting of the node and the netserver: pieces of 1280 bytes
// from the last down to the first, each with the next seq, the last
// flagged; a message of more than 30 pieces is refused before any seq is
// taken.
TEST_F(TContainerTest, PutSplitMsgQueuesPiecesFromTheLastDown) {
  struct Case {
    int32_t length;
    bool queued;
    std::vector<uint32_t> pieces;  // in queue order
    std::vector<int32_t> sizes;
  };
  const uint32_t last = kLastPieceFlag;
  const Case cases[] = {
      {1280, true, {0}, {1280}},
      {1281, true, {2 | last, 1}, {1, 1280}},
      {2560, true, {2 | last, 1}, {1280, 1280}},
      {38400, true, {}, {}},  // 30 whole pieces, checked below
      {38401, false, {}, {}},
  };
  std::string data(38401, '\0');
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>('a' + i % 26);
  for (const Case& c : cases) {
    TContainerList queue;
    splitSeq = 100;
    EXPECT_EQ(PutSplitMsg(queue, NextSplitSeq, "op2", "op1!AQA", "ctl",
                          data.data(), c.length),
              c.queued)
        << c.length;
    if (!c.queued) {
      EXPECT_EQ(queue.count, 0) << c.length;
      EXPECT_EQ(splitSeq, 100u) << "no seq taken for " << c.length;
      continue;
    }
    const int expected =
        c.pieces.empty() ? 30 : static_cast<int>(c.pieces.size());
    ASSERT_EQ(queue.count, expected) << c.length;
    std::string rebuilt(static_cast<std::size_t>(c.length), '\0');
    uint32_t seq = 100;
    for (int k = 0; k < expected; ++k) {
      TContainer* block = queue.Get();
      QVMsg* view =
          QVMsgParse(&block->view, block->Data() + 12, block->used - 12, true);
      ASSERT_NE(view, nullptr);
      EXPECT_EQ(view->seq, ++seq) << c.length;
      const uint32_t piece =
          c.pieces.empty() ? (k == 0 ? 30 | last : 30u - k) : c.pieces[k];
      EXPECT_EQ(view->piece, piece) << c.length << " #" << k;
      if (!c.sizes.empty()) {
        EXPECT_EQ(view->length, c.sizes[k]) << c.length;
      }
      const uint32_t number = view->piece & ~last;
      const std::size_t offset = number == 0 ? 0 : (number - 1) * 1280;
      rebuilt.replace(offset, view->length, view->data, view->length);
      TContainer::Free(block);
    }
    EXPECT_EQ(rebuilt, data.substr(0, c.length)) << c.length;
  }
}

}  // namespace
}  // namespace qv

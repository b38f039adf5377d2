// The block format, the table of transfers and the transfer protocol on a
// node and on the netserver, driven inside one process with the fixture's
// pump and a replaceable clock.
#include "commands/file_transfer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "commands/file_block.h"
#include "commands/transfer_table.h"
#include "foundation/file_time.h"
#include "node/file_start.h"
#include "platform/files.h"
#include "tests/commands/transfer_fixture.h"

namespace qv::test {
namespace {

// ---- Block format --------------------------------------------------------

TEST(FileBlockTest, HeadIsWrittenLittleEndianFieldByField) {
  char out[kFileBlockSize];
  // The result is the whole size: 8 bytes of head and 4 of body.
  const int32_t n =
      WriteFileBlock(out, sizeof out, 5, -2, 0x04030201u, "ab c", 4);
  ASSERT_EQ(n, 12);
  // Low bytes come first: 5 gives 05 00, -2 is 0xFFFE and gives FE FF, and 0x04030201 gives 01 02
  // 03 04. The body follows without a terminator.
  const unsigned char expected[] = {5, 0, 0xFE, 0xFF, 1,   2,
                                    3, 4, 'a',  'b',  ' ', 'c'};
  EXPECT_EQ(std::memcmp(out, expected, sizeof expected), 0);

  FileBlock block;
  ASSERT_TRUE(ReadFileBlock(out, n, &block));
  EXPECT_EQ(block.code, 5);
  EXPECT_EQ(block.progress, -2);
  EXPECT_EQ(block.transferId, 0x04030201u);
  // The body has to be read with its length, here 12 - 8 = 4.
  EXPECT_EQ(std::string(block.body, block.bodyLength), "ab c");
}

TEST(FileBlockTest, ShortOrMissingDataIsRefused) {
  // These 8 bytes are a complete head with code 1, progress 0 and id 9.
  const char bytes[8] = {1, 0, 0, 0, 9, 0, 0, 0};
  FileBlock block;
  // Starting at -1 covers a negative length as well as each length too short for a head.
  for (int length = -1; length < 8; ++length)
    EXPECT_FALSE(ReadFileBlock(bytes, length, &block)) << length;
  EXPECT_FALSE(ReadFileBlock(nullptr, 8, &block));
  ASSERT_TRUE(ReadFileBlock(bytes, 8, &block));
  EXPECT_EQ(block.code, 1);
  EXPECT_EQ(block.transferId, 9u);
  // A head alone is a valid block with an empty body, the form in which acknowledgements travel.
  EXPECT_EQ(block.bodyLength, 0);
}

TEST(FileBlockTest, BodyThatDoesNotFitIsNotWritten) {
  // The body is one byte longer than a block can carry, and out has four spare bytes behind the
  // block to show an overrun.
  std::string body(kFileBlockDataSize + 1, 'x');
  char out[kFileBlockSize + 4];
  // The largest body, 1272 bytes, and the head fill a block exactly. One byte more, a buffer of 7
  // or a negative body length gives -1, and a buffer of 8 still takes a head without a body.
  struct Case {
    int32_t size;
    int32_t bodyLength;
    int32_t result;
  } cases[] = {
      {kFileBlockSize, kFileBlockDataSize, kFileBlockSize},
      {kFileBlockSize, kFileBlockDataSize + 1, -1},
      {7, 0, -1},
      {8, 0, 8},
      {kFileBlockSize, -1, -1},
  };
  for (const Case& c : cases) {
    // The fill value makes a stray write visible in the loop below.
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(WriteFileBlock(out, c.size, 1, 0, 1, body.data(), c.bodyLength),
              c.result)
        << c.size << " " << c.bodyLength;
    // Nothing past the given size is ever touched.
    for (std::size_t i = c.size > 0 ? c.size : 0; i < sizeof out; ++i)
      ASSERT_EQ(out[i], 0x55) << i;
  }
}

// ---- Table ---------------------------------------------------------------

TEST_F(TransferTest, IdsCarryTheSerialAndTheIndexAndTheSerialWraps) {
  // An id is the serial times 256 plus the index of the entry. After 64999 the serial goes on with
  // 1, not with 0, so the second id is 1 * 256 + 1 = 257.
  SetTransferSerial(64998);
  FileTransfer* a = TakeTransfer(kTransferT0);
  FileTransfer* b = TakeTransfer(kTransferT0);
  FileTransfer* c = TakeTransfer(kTransferT0);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->transferId, (64999u << 8) | 0);
  EXPECT_EQ(b->transferId, (1u << 8) | 1);
  EXPECT_EQ(c->transferId, (2u << 8) | 2);
  FreeTransfer(*b);
  // The first free entry is taken again, with a new serial.
  FileTransfer* d = TakeTransfer(kTransferT0);
  EXPECT_EQ(d, b);
  // The entry is the same but the id is now 3 * 256 + 1 = 769, so the old id 257 no longer fits
  // it.
  EXPECT_EQ(d->transferId, (3u << 8) | 1);
}

// A peer given as a bare login matches a full name when '#' or '!' follows the login directly.
// That is why "op2" does not match "op22#BBB", and a server name must bring its own colon. Two
// empty names do not match, so an unset peer accepts no one.
TEST(TransferPeerTest, PeerMatchesTheSourceExactlyOrAsTheLoginOfAFullName) {
  struct Case {
    const char* peer;
    const char* source;
    bool match;
  } cases[] = {
      {"op2#BBB", "op2#BBB", true},  {"op2", "op2#BBB", true},
      {"op2", "op2!BBB", true},      {"op2", "op22#BBB", false},
      {"op2#BBB", "op2#CCC", false}, {"plant1:", "plant1:", true},
      {"plant1", "plant1:", false},  {"", "", false},
      {"op2", "op2", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PeerMatches(c.peer, c.source), c.match)
        << c.peer << " / " << c.source;
}

// ---- Whole runs between the node and the netserver, and two nodes --------

struct RunCase {
  // The sizes sit around the block limit of 1272 bytes: nothing, one byte, exactly one block and
  // exactly two. The last needs many blocks, and its empty lists mean that just the final notice
  // is compared.
  std::size_t size;
  // What the starting side hears: as receiver (get) and as sender (put).
  std::vector<std::string> getNotices;
  // Progress is the share already read, held at 99 until the transfer is complete: with 2544 bytes
  // the first block gives 50 and the second 99, and the end gives 100.
  std::vector<std::string> putNotices;
};

// An empty file sends no data block, so the receiver hears only the end;
// the sender's first step finds the file read (100 %, told as 99).
const RunCase kRunCases[] = {
    {0, {"100"}, {"99", "100"}},
    {1, {"99", "100"}, {"99", "100"}},
    {1000, {"99", "100"}, {"99", "100"}},
    {1272, {"99", "100"}, {"99", "100"}},
    {2544, {"50", "99", "100"}, {"50", "99", "100"}},
    {1000000, {}, {}},
};

TEST_F(TransferTest, GetFileFromTheNetserverArrivesWholeWithItsTime) {
  for (const RunCase& c : kRunCases) {
    SCOPED_TRACE(c.size);
    const std::string bytes = Pattern(c.size);
    MakeFile("remote.bin", bytes);
    // A fixed time long past shows that the time was carried over and does not come from writing
    // the copy.
    ASSERT_EQ(SetFileTime(Path("remote.bin").c_str(), "1300000000"), 0);
    // The notices and the travelled blocks pile up in the fixture, so each size starts with empty
    // records.
    Notices().clear();
    travelled_.clear();
    // The start makes the temporary file and queues a request. No data moves until Pump carries
    // the frames between the sides.
    const int32_t id = GetFile("plant1:", "local.bin", "remote.bin");
    ASSERT_GT(id, 0) << ErrorText();
    Pump();
    EXPECT_TRUE(Read("local.bin") == bytes);
    // The sender puts the file's time into the end block, and the receiver sets it on the finished
    // file.
    EXPECT_EQ(FileModTime(Path("local.bin").c_str()), 1300000000);
    EXPECT_EQ(InUse(), 0);
    // The low byte of the id is the index of the entry, which is also the number in the temporary
    // name.
    EXPECT_FALSE(Exists("local.bin." + std::to_string(id & 0xFF) + "tmp"));
    ASSERT_FALSE(Notices().empty());
    EXPECT_EQ(Notices().back().data, "100");
    // An empty list stands for a run with too many notices to write out.
    if (!c.getNotices.empty()) {
      EXPECT_EQ(NoticeTexts(), c.getNotices);
    }
    for (const Notice& n : Notices()) {
      EXPECT_EQ(n.id, id);
      EXPECT_EQ(n.kind, 5);
      EXPECT_EQ(n.type, "file");
      EXPECT_EQ(n.source, "plant1:");
      EXPECT_EQ(n.destination, "plant1:");
      EXPECT_EQ(n.author, "");
      EXPECT_EQ(n.server, 1);
    }
    // Every block of the node went to the server's own name, every block
    // of the server came back from "plant1:", all typed "Flr".
    for (const Travelled& t : travelled_) {
      EXPECT_EQ(t.type, "Flr");
      // Both sides use the id chosen by the starter, although each has an entry of its own.
      EXPECT_EQ(t.block.transferId, static_cast<uint32_t>(id));
      if (t.from == "node") {
        EXPECT_EQ(t.destination, "_Net");
      }
      if (t.from == "server") {
        EXPECT_EQ(t.source, "plant1:");
      }
      ASSERT_LE(t.body.size(), static_cast<std::size_t>(kFileBlockDataSize));
    }
    // The copy is deleted so that the next size cannot pass on a file left from this one.
    DeleteFile(Path("local.bin").c_str());
  }
}

TEST_F(TransferTest, PutFileToTheNetserverArrivesWholeWithItsTime) {
  for (const RunCase& c : kRunCases) {
    SCOPED_TRACE(c.size);
    const std::string bytes = Pattern(c.size);
    MakeFile("mine.bin", bytes);
    ASSERT_EQ(SetFileTime(Path("mine.bin").c_str(), "1200000000"), 0);
    // The target exists already, so the run also shows that an old file is replaced and not
    // appended to.
    MakeFile("there.bin", "old contents");
    Notices().clear();
    travelled_.clear();
    const int32_t id = PutFile("plant1:", "mine.bin", "there.bin");
    ASSERT_GT(id, 0) << ErrorText();
    Pump();
    EXPECT_TRUE(Read("there.bin") == bytes);
    EXPECT_EQ(FileModTime(Path("there.bin").c_str()), 1200000000);
    EXPECT_EQ(InUse(), 0);
    ASSERT_FALSE(Notices().empty());
    EXPECT_EQ(Notices().back().data, "100");
    if (!c.putNotices.empty()) {
      EXPECT_EQ(NoticeTexts(), c.putNotices);
    }
    ASSERT_FALSE(travelled_.empty());
    // A send opens with a write request of type "Flw", while a fetch opens with "Flr".
    EXPECT_EQ(travelled_.front().type, "Flw");
    EXPECT_EQ(travelled_.front().block.code, kBlockWriteRequest);
    DeleteFile(Path("there.bin").c_str());
  }
}

TEST_F(TransferTest, TwoThousandFiveHundredFortyFourBytesGoAsTwoDataBlocks) {
  MakeFile("two.bin", Pattern(2544));
  ASSERT_GT(GetFile(kOtherNode, "copy.bin", "two.bin"), 0);
  Pump();
  std::vector<std::string> fromSender;
  // The blocks of the sending side are written as code/progress/body size. The first 1272 of 2544
  // bytes give 50, and the second block would give 100 but is held at 99. The end block's 10 bytes
  // are the file's time in decimal digits.
  for (const Travelled& t : travelled_)
    if (t.from == "op2")
      fromSender.push_back(std::to_string(t.block.code) + "/" +
                           std::to_string(t.block.progress) + "/" +
                           std::to_string(t.body.size()));
  // The end block follows the second data block at once.
  EXPECT_EQ(fromSender,
            (std::vector<std::string>{"1/50/1272", "1/99/1272", "3/99/10"}));
  EXPECT_TRUE(Read("copy.bin") == Pattern(2544));
}

TEST_F(TransferTest, FileWithoutATimeSendsAnEmptyEndAndKeepsTheWritingTime) {
  MakeFile("zero.txt", "z");
  // A time of 0 stands for no time, so the end block has nothing to carry.
  ASSERT_EQ(SetFileTime(Path("zero.txt").c_str(), "0"), 0);
  ASSERT_GT(GetFile(kOtherNode, "copy.txt", "zero.txt"), 0);
  Pump();
  // The order is request, data block, end block, which puts the end at index 2.
  ASSERT_GE(travelled_.size(), 3u);
  const Travelled& end = travelled_[2];
  EXPECT_EQ(end.from, "op2");
  EXPECT_EQ(end.block.code, kBlockEnd);
  EXPECT_EQ(end.body, "");
  EXPECT_EQ(Read("copy.txt"), "z");
  // With an empty end body the receiver leaves the file's time as the writing made it.
  EXPECT_NE(FileModTime(Path("copy.txt").c_str()), 0);
}

TEST_F(TransferTest, NamesWithBlanksAreStoredWithUnderscores) {
  MakeFile("src.txt", "some text");
  // The blanks are replaced in the remote name, so the file is stored under a name without them.
  ASSERT_GT(PutFile(kOtherNode, "src.txt", "my new file.txt"), 0);
  Pump();
  EXPECT_EQ(Read("my_new_file.txt"), "some text");
  EXPECT_FALSE(Exists("my new file.txt"));

  // The local name of a fetch gets the same replacement, and the peer is given here by its login
  // alone.
  ASSERT_GT(GetFile("op2", "local copy.txt", "src.txt"), 0);
  Pump();
  EXPECT_EQ(Read("local_copy.txt"), "some text");
  EXPECT_FALSE(Exists("local copy.txt"));
  // The short name of the peer matched the full name that answered.
  EXPECT_EQ(Notices().back().source, "op2");
  EXPECT_EQ(Notices().back().data, "100");
}

TEST_F(TransferTest, StartsAndBreakSendWithTheirAuthorAndDoubling) {
  // A second server that lists op2 too: a request goes through one server
  // only, a break through two; the doubling set before is kept.
  ServerSlot* second = SlotByNumber(2);
  // This fills the second slot by hand as a live connection whose list of names also holds op2.
  second->serverNumber = 2;
  second->switchState = 1;
  MakeKey(second->linkKey, "op1", "pw");
  second->link.Open(0x2000u);
  std::strcpy(second->serverName, "plant2");
  std::strcpy(second->whoList, "op1!AQA op2#BBB");
  // The sums are worked out from whoList, so this call has to follow the change of that text.
  WhoListSums(second);
  // A value other than the one or two servers used below shows whether a call leaves its own
  // doubling behind.
  Node().defaultDoubling = 3;
  MakeFile("src.txt", Pattern(3000));

  struct Case {
    bool put;
    const char* remote;
    const char* type;
    int16_t code;
    const char* body;
  } cases[] = {
      // A fetch sends the remote name as given, a send with '_' for blanks.
      {false, "remote name.txt", "Flr", kBlockReadRequest, "remote name.txt"},
      {true, "x y.txt", "Flw", kBlockWriteRequest, "x_y.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const int32_t id = c.put ? PutFile("op2", "src.txt", c.remote)
                             : GetFile("op2", "a.txt", c.remote);
    ASSERT_GT(id, 0) << ErrorText();
    EXPECT_EQ(Node().defaultDoubling, 3);
    std::vector<Travelled> request = Take(slot_->outQueue, "node");
    // The request went out through the first server alone. A second copy would ask the peer to
    // open the same transfer twice.
    EXPECT_TRUE(second->outQueue.First() == nullptr);
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0].type, c.type);
    // The request names its author, while the break below is sent with an empty one.
    EXPECT_EQ(request[0].author, "op1");
    EXPECT_EQ(request[0].destination, "op2");
    EXPECT_EQ(request[0].block.code, c.code);
    EXPECT_EQ(request[0].block.progress, 0);
    EXPECT_EQ(request[0].block.transferId, static_cast<uint32_t>(id));
    EXPECT_EQ(request[0].body, c.body);

    BreakFile(id);
    EXPECT_EQ(Node().defaultDoubling, 3);
    // The break must stand once in both queues, so it still arrives if one of the servers fails.
    for (TContainerList* queue : {&slot_->outQueue, &second->outQueue}) {
      std::vector<Travelled> sent = Take(*queue, "node");
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].type, "Flr");
      EXPECT_EQ(sent[0].author, "");
      EXPECT_EQ(sent[0].destination, "op2");
      EXPECT_EQ(sent[0].block.code, kBlockError);
      EXPECT_EQ(sent[0].block.progress, 0);
      EXPECT_EQ(sent[0].block.transferId, static_cast<uint32_t>(id));
      EXPECT_EQ(sent[0].body, "break");
    }
    EXPECT_EQ(InUse(), 0);
  }
}

TEST_F(TransferTest, AcknowledgementsEchoTheRequestWord) {
  // The request carries progress 7 and the data block 40. Both acknowledgements below come back
  // with 7, so the receiver keeps the word of the request and does not copy that of the latest
  // block.
  DeliverBlock("node", kOtherNode, kBlockWriteRequest, 7, 0x300, "w.txt",
               "Flw");
  DeliverBlock("node", kOtherNode, kBlockData, 40, 0x300, "abc");
  DeliverBlock("node", kOtherNode, kBlockEnd, 40, 0x300, "");
  std::vector<std::string> answers;
  for (const Travelled& t : Take(slot_->outQueue, "node")) {
    EXPECT_EQ(t.type, "Flr");
    EXPECT_EQ(t.destination, kOtherNode);
    EXPECT_EQ(t.block.transferId, 0x300u);
    answers.push_back(std::to_string(t.block.code) + "/" +
                      std::to_string(t.block.progress) + "/" + t.body);
  }
  // The final answer is an end block with progress 0 and the text "100", the sign for the sender
  // that the file is in place.
  EXPECT_EQ(answers, (std::vector<std::string>{"0/7/", "0/7/", "3/0/100"}));
  EXPECT_EQ(Read("w.txt"), "abc");
}

TEST_F(TransferTest, WithoutTheMessageBitTheStarterIsNotToldAndEntriesEnd) {
  // Without this bit the node's handler gets no notices. The transfers must still finish and free
  // their entries, so nothing may depend on a notice being delivered.
  Node().handlerMask &= ~kMessageKindBit;
  MakeFile("a.txt", Pattern(3000));
  ASSERT_GT(GetFile("plant1:", "b.txt", "a.txt"), 0);
  Pump();
  EXPECT_TRUE(Read("b.txt") == Pattern(3000));
  ASSERT_GT(PutFile("plant1:", "a.txt", "c.txt"), 0);
  Pump();
  EXPECT_TRUE(Read("c.txt") == Pattern(3000));
  EXPECT_TRUE(Notices().empty());
  EXPECT_EQ(InUse(), 0);
}

// ---- Refusals ------------------------------------------------------------

TEST_F(TransferTest, ThirtyThirdTransferIsRefusedOnBothSides) {
  MakeFile("f.txt", "x");
  std::vector<int32_t> ids;
  // The starts fill the table. The local names differ because each start makes its own temporary
  // file.
  for (int i = 0; i < kTransferCount; ++i) {
    ids.push_back(
        GetFile("plant1:", ("in" + std::to_string(i)).c_str(), "f.txt"));
    ASSERT_GT(ids.back(), 0) << i;
  }
  // The requests are thrown away, so no peer answers and the entries stay taken.
  slot_->outQueue.Clear();
  EXPECT_EQ(GetFile("plant1:", "more", "f.txt"), -1);
  EXPECT_EQ(ErrorText(), "?file can't_open ??? get_file");
  EXPECT_EQ(PutFile("plant1:", "f.txt", "g.txt"), -1);
  EXPECT_EQ(ErrorText(), "?file can't_open ??? put_file");

  // The serving side of a full table answers "wait_please".
  DeliverBlock("server", kNodeName, kBlockReadRequest, 0, 0x4242, "f.txt");
  std::vector<Travelled> answers = Take(record_.outQueue, "server");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].block.code, kBlockError);
  // The refusal carries the id of the request, because that is how the asking side finds its own
  // entry.
  EXPECT_EQ(answers[0].block.transferId, 0x4242u);
  EXPECT_EQ(answers[0].body, "wait_please");

  // Once an idle entry has expired, a start finds room again.
  TransferClock::Set(kTransferT0 + 31);
  // TransferSecond has not run since the clock moved, so the start itself must drop entries idle
  // for 31 seconds before it looks for a free one.
  EXPECT_GT(GetFile("plant1:", "more", "f.txt"), 0);
}

TEST_F(TransferTest, ReadRequestForAMissingFileNamesTheResolvedName) {
  SetWorkDirectoryText(root_.c_str());
  DeliverBlock("node", kOtherNode, kBlockReadRequest, 0, 0x1234, "no/such.txt");
  std::vector<Travelled> answers = Take(slot_->outQueue, "node");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].destination, kOtherNode);
  EXPECT_EQ(answers[0].block.code, kBlockError);
  std::string resolved = root_ + "\\no\\such.txt";
  // The answer shows the resolved path with backslashes throughout, so the slashes of the
  // temporary folder are turned too.
  ReplaceChar(&resolved[0], '/', '\\');
  EXPECT_EQ(answers[0].body, "can't_open " + resolved + " access: rb");
  EXPECT_EQ(InUse(), 0);

  // The starter hears the text and frees its entry and temporary file.
  SetWorkDirectoryText(nullptr);
  // Without a work directory the refusal shows the name just as it was asked for.
  const int32_t id = GetFile(kOtherNode, "here.txt", "missing.txt");
  ASSERT_GT(id, 0);
  Pump();
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].data, "can't_open missing.txt access: rb");
  // The server field is 0 for a peer that is a node, where transfers with the netserver give 1.
  EXPECT_EQ(Notices()[0].server, 0);
  EXPECT_EQ(InUse(), 0);
  EXPECT_FALSE(Exists("here.txt." + std::to_string(id & 0xFF) + "tmp"));
}

TEST_F(TransferTest, NetserverAnswersRequestsOfANonAdminWithAccessDenied) {
  MakeFile("secret.txt", "s");
  // The right to write the configuration is not enough here: without the admin right both reading
  // and writing files on the netserver are refused.
  record_.rights = kRightCfgWrite;
  for (int16_t code : {kBlockReadRequest, kBlockWriteRequest}) {
    DeliverBlock("server", kNodeName, code, 0, 0x777, "secret.txt");
    std::vector<Travelled> answers = Take(record_.outQueue, "server");
    ASSERT_EQ(answers.size(), 1u) << code;
    EXPECT_EQ(answers[0].block.code, kBlockError);
    EXPECT_EQ(answers[0].body, "access_denied");
    EXPECT_EQ(answers[0].destination, "op1");
    EXPECT_EQ(answers[0].source, "plant1:");
  }
  // The refusal comes without an entry being kept, so such requests cannot fill the table.
  EXPECT_EQ(InUse(), 0);
  // A node serves the same request: the netserver that routed it applied
  // the rights.
  DeliverBlock("node", kOtherNode, kBlockReadRequest, 0, 0x777, "secret.txt");
  std::vector<Travelled> blocks = Take(slot_->outQueue, "node");
  // A one-byte file gives its data block and the end block together, without waiting for an
  // acknowledgement in between.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].block.code, kBlockData);
  EXPECT_EQ(blocks[0].body, "s");
}

TEST_F(TransferTest, PutFileNeedsTheCfgwriteRight) {
  MakeFile("f.txt", "x");
  // The admin right alone does not allow a send. The check is made on the starting side, before
  // anything is queued.
  Node().nodeRights = kRightAdmin;
  EXPECT_EQ(PutFile("plant1:", "f.txt", "g.txt"), -1);
  char text[kTransferErrorSize] = "";
  // GetErrno returns the number and copies the text, and the reading clears both.
  EXPECT_EQ(GetErrno(text), 33);
  EXPECT_STREQ(text, "?file can't_open by_mask put_file");
  // The text is read once.
  EXPECT_EQ(GetErrno(text), 0);
  EXPECT_TRUE(slot_->outQueue.First() == nullptr);
  EXPECT_EQ(InUse(), 0);
}

TEST_F(TransferTest, StartFailuresFreeTheEntryAndSayWhy) {
  MakeFile("f.txt", "x");
  struct Case {
    bool put;
    std::string destination;
    std::string local;
    const char* remote;
    std::string error;
  } cases[] = {
      {true, "plant1:", "absent.txt", "g.txt",
       "?file can't_open absent.txt put_file"},
      {false, "plant1:", "nodir/x.txt", "f.txt",
       "?file can't_open nodir/x.txt.0tmp get_file"},
      {false, "nobody", "x.txt", "f.txt", "?file can't_deliver_to nobody"},
      {true, "other:", "f.txt", "g.txt", "?file can't_deliver_to other:"},
      {false, "plant1:", std::string(200, 'n'), "f.txt",
       "?file can't_open " + std::string(99 - 17, 'n')},
      {false, "plant1:" + std::string(40, 'p'), "x.txt", "f.txt",
       "?file can't_deliver_to plant1:" + std::string(40, 'p')},
  };
  // The cases fail at different steps: opening the source, making the temporary file, and finding
  // a way to the destination. In the long-name case the text is cut at 99 characters, 17 for
  // "?file can't_open " and 82 of the name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const char* destination = c.destination.c_str();
    const int32_t id = c.put ? PutFile(destination, c.local.c_str(), c.remote)
                             : GetFile(destination, c.local.c_str(), c.remote);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(ErrorText(), c.error);
    // The entry must be free again after each case. The next case relies on it too, since "0tmp"
    // in an expected text assumes entry 0.
    EXPECT_EQ(InUse(), 0);
    // An unknown destination is noticed after the temporary file was made, so the failed start has
    // to delete that file as well.
    EXPECT_FALSE(Exists("x.txt.0tmp"));
  }
  EXPECT_TRUE(slot_->outQueue.First() == nullptr);
}

TEST_F(TransferTest, FailedRenameLeavesNoFileUnderEitherName) {
  MakeFile("src.txt", "data");
  // A final name that is a directory with a file in it can be neither
  // deleted nor replaced.
  MakeDir("target");
  MakeFile("target/inside", "i");
  const int32_t id = GetFile(kOtherNode, "target", "src.txt");
  ASSERT_GT(id, 0);
  Pump();
  ASSERT_FALSE(Notices().empty());
  // The data arrived whole, and the failure comes at the last step, when the temporary file should
  // take its final name.
  EXPECT_EQ(Notices().back().data, "can't_rename target");
  EXPECT_FALSE(Exists("target." + std::to_string(id & 0xFF) + "tmp"));
  FileStatus status{};
  ASSERT_TRUE(StatFile(Path("target").c_str(), &status));
  // The failed rename leaves the directory as it was.
  EXPECT_TRUE(status.isDirectory);
  EXPECT_EQ(InUse(), 0);

  // A serving receiver without notices sends the text back instead.
  Notices().clear();
  // Both records are emptied so that the last travelled block checked below belongs to the second
  // run.
  travelled_.clear();
  ASSERT_GT(PutFile(kOtherNode, "src.txt", "target"), 0);
  Pump();
  ASSERT_FALSE(Notices().empty());
  EXPECT_EQ(Notices().back().data, "can't_rename target");
  EXPECT_EQ(travelled_.back().from, "op2");
  // The failure comes back in an end block and not in an error block. The text tells it apart from
  // a success, which would be "100".
  EXPECT_EQ(travelled_.back().block.code, kBlockEnd);
  EXPECT_EQ(InUse(), 0);
}

TEST_F(TransferTest, ReceivedFileWhoseTemporaryVanishedLeavesNoFile) {
  MakeFile("src.txt", "new");
  MakeFile("old.txt", "old");
  const int32_t id = GetFile(kOtherNode, "old.txt", "src.txt");
  ASSERT_GT(id, 0);
  const std::string temporary = "old.txt." + std::to_string(id & 0xFF) + "tmp";
  ASSERT_TRUE(Exists(temporary));
  // The receiver still has this file open. On a POSIX system writing goes on without the name, so
  // the loss shows when the file is to be renamed.
  ASSERT_TRUE(DeleteFile(Path(temporary).c_str()));
  Pump();
  ASSERT_FALSE(Notices().empty());
  EXPECT_EQ(Notices().back().data, "can't_rename old.txt");
  // The old file was deleted before the rename that failed.
  EXPECT_FALSE(Exists("old.txt"));
  EXPECT_FALSE(Exists(temporary));
  EXPECT_EQ(InUse(), 0);
}

TEST_F(TransferTest, FailedWritesAreReportedAndKeepTheOldFile) {
  MakeFile("src.txt", Pattern(3000));
  MakeFile("old.txt", "old");
  // The temporary name leads to a device on which every write fails.
  const std::string temporary = "old.txt.0tmp";
  // The link stands under the name the receiver will open. Opening it follows the link to the
  // device, which accepts the open and fails the writes.
  ASSERT_EQ(symlink("/dev/full", Path(temporary).c_str()), 0);
  const int32_t id = GetFile(kOtherNode, "old.txt", "src.txt");
  // The link was made for entry 0, so with another index the test would write to an ordinary file
  // and prove nothing.
  ASSERT_EQ(id & 0xFF, 0);
  Pump();
  ASSERT_FALSE(Notices().empty());
  EXPECT_EQ(Notices().back().data, "can't_write old.txt");
  // The old file is deleted just before the final rename. A failed write ends the transfer earlier
  // and leaves it alone.
  EXPECT_EQ(Read("old.txt"), "old");
  // The device itself exists, so a name that is gone means that the link was deleted.
  EXPECT_FALSE(Exists(temporary));
  EXPECT_EQ(InUse(), 0);
}

TEST_F(TransferTest, NetserverTakesBlocksOnlyFromTheAbonentThatAsked) {
  // Three full blocks keep the transfer open after the first one, which is the state the foreign
  // blocks are tried on.
  MakeFile("f.txt", Pattern(3 * kFileBlockDataSize));
  const uint32_t id =
      static_cast<uint32_t>(GetFile("plant1:", "g.txt", "f.txt"));
  ASSERT_NE(id, static_cast<uint32_t>(-1));
  for (Travelled& t : Take(slot_->outQueue, "node"))
    Deliver("server", kNodeName, t.type, Whole(t));
  // The server sends one data block and then waits for its acknowledgement.
  ASSERT_EQ(Take(record_.outQueue, "server").size(), 1u);
  // Another abonent whose frames name op1 as their source gets nothing and
  // cannot end the transfer.
  Abonent other;
  other.login = "op3";
  other.fullName = "op3#CCC";
  // The other abonent has the same rights as an admin with configuration writing, so a refusal can
  // come just from who it is.
  other.rights = kRightAdmin | kRightCfgWrite;
  std::string block(8, '\0');
  for (int16_t code : {kBlockAck, kBlockError}) {
    // An acknowledgement could draw the next data block to the wrong side, and an error block
    // could end the transfer. Both consist of a head alone.
    WriteFileBlock(&block[0], 8, code, 0, id, nullptr, 0);
    Deliver("server", kNodeName, "Flr", block, &other);
  }
  EXPECT_TRUE(other.outQueue.First() == nullptr);
  // The node and the server share one table in this process, so one transfer takes two entries.
  EXPECT_EQ(InUse(), 2);
  // The abonent that asked goes on.
  WriteFileBlock(&block[0], 8, kBlockAck, 0, id, nullptr, 0);
  Deliver("server", kNodeName, "Flr", block);
  std::vector<Travelled> next = Take(record_.outQueue, "server");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].block.code, kBlockData);
  // Two of three blocks are read: 2 * 100 / 3 gives 66. The foreign acknowledgement did not move
  // the file on, or this would be 99.
  EXPECT_EQ(next[0].block.progress, 66);
  other.outQueue.Clear();
}

// ---- Breaking off --------------------------------------------------------

TEST_F(TransferTest, BreakOnTheReceivingSideDeletesItsTemporaryAndTellsPeer) {
  // 10000 bytes need eight blocks, so the transfer is still far from its end when it is broken
  // off.
  MakeFile("big.bin", Pattern(10000));
  const int32_t id = GetFile(kOtherNode, "big.copy", "big.bin");
  ASSERT_GT(id, 0);
  const std::string temporary = "big.copy." + std::to_string(id & 0xFF) + "tmp";
  EXPECT_TRUE(Exists(temporary));
  // Carry the request and one data block, then break off.
  for (Travelled& t : Take(slot_->outQueue, "node"))
    Deliver("node", kNodeName, t.type, Whole(t));
  // The second argument is a label for the side the frames come from. Both nodes put their frames
  // into the same queue here.
  std::vector<Travelled> first = Take(slot_->outQueue, "op2");
  ASSERT_EQ(first.size(), 1u);
  Deliver("node", kOtherNode, first[0].type, Whole(first[0]));
  EXPECT_EQ(InUse(), 2);
  // The acknowledgement is taken out and dropped, so the queue holds nothing but the break
  // afterwards.
  Take(slot_->outQueue, "node");

  BreakFile(id);
  EXPECT_FALSE(Exists(temporary));
  std::vector<Travelled> sent = Take(slot_->outQueue, "node");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].destination, kOtherNode);
  EXPECT_EQ(sent[0].type, "Flr");
  EXPECT_EQ(sent[0].block.code, kBlockError);
  EXPECT_EQ(sent[0].body, "break");
  // 13 is the 8-byte head and the 5 letters of "break", with no terminator sent.
  EXPECT_EQ(Whole(sent[0]).size(), 13u);
  // The sender hears "break" and frees its entry.
  Deliver("node", kNodeName, sent[0].type, Whole(sent[0]));
  EXPECT_EQ(InUse(), 0);
  EXPECT_FALSE(Exists("big.copy"));
}

TEST_F(TransferTest, BreakOnTheSendingSideReachesTheNetserver) {
  MakeFile("big.bin", Pattern(10000));
  const int32_t id = PutFile("plant1:", "big.bin", "up.bin");
  ASSERT_GT(id, 0);
  // Request, the server's acknowledgement, one data block.
  for (Travelled& t : Take(slot_->outQueue, "node"))
    Deliver("server", kNodeName, t.type, Whole(t));
  for (Travelled& t : Take(record_.outQueue, "server"))
    Deliver("node", "plant1:", t.type, Whole(t));
  for (Travelled& t : Take(slot_->outQueue, "node"))
    Deliver("server", kNodeName, t.type, Whole(t));
  // The server's acknowledgement is dropped, so the node sends no further data before the break.
  Take(record_.outQueue, "server");
  // The netserver's entry is the second of the shared table.
  const std::string serverTemporary = "up.bin.1stmp";
  ASSERT_TRUE(Exists(serverTemporary));

  BreakFile(id);
  // The breaking side frees its entry at once. The one left is the server's, which goes when the
  // break reaches it.
  EXPECT_EQ(InUse(), 1);
  for (Travelled& t : Take(slot_->outQueue, "node")) {
    EXPECT_EQ(t.body, "break");
    Deliver("server", kNodeName, t.type, Whole(t));
  }
  EXPECT_FALSE(Exists(serverTemporary));
  EXPECT_FALSE(Exists("up.bin"));
  EXPECT_EQ(InUse(), 0);
  // Notices of progress may have come before the break, but the last one must not say that the
  // file arrived.
  EXPECT_TRUE(Notices().empty() || Notices().back().data != "100");
}

TEST_F(TransferTest, BreakWithAForeignOrStaleIdDoesNothing) {
  MakeFile("f.txt", Pattern(5000));
  const int32_t first = GetFile(kOtherNode, "a.txt", "f.txt");
  ASSERT_GT(first, 0);
  BreakFile(first);
  // This removes the first request and its break, so a frame found later comes from the calls
  // under test.
  slot_->outQueue.Clear();
  // The entry is taken again by a new transfer with a new id.
  const int32_t second = GetFile(kOtherNode, "b.txt", "f.txt");
  // The index is the same and the serial differs, so the first id now points at an entry that
  // belongs to another transfer.
  ASSERT_EQ(second & 0xFF, first & 0xFF);
  slot_->outQueue.Clear();
  // The list holds the stale id, the right serial with indexes outside the table (40 and 255), and
  // the values 0 and -1. An index must be checked before the table is read with it.
  for (int32_t id :
       {first, (second & ~0xFF) | 40, (second & ~0xFF) | 255, 0, -1}) {
    BreakFile(id);
    EXPECT_EQ(InUse(), 1) << id;
    EXPECT_TRUE(slot_->outQueue.First() == nullptr) << id;
  }
  EXPECT_TRUE(Exists("b.txt." + std::to_string(second & 0xFF) + "tmp"));
}

TEST_F(TransferTest, HandlerMayBreakTheTransferFromItsNotice) {
  // The lambda captures nothing, so the id reaches it through a static variable. GetFile returns
  // before Pump runs, and the id is therefore set when the first notice comes.
  static int32_t breakId = 0;
  breakId = 0;
  Node().handler = [](int id, int kind, void* data) {
    Record(id, kind, data);
    // The lock is held here and is taken again by the break.
    if (Notices().size() == 1) BreakFile(id);
  };
  MakeFile("f.txt", Pattern(5000));
  breakId = GetFile(kOtherNode, "g.txt", "f.txt");
  ASSERT_GT(breakId, 0);
  Pump();
  ASSERT_EQ(Notices().size(), 1u);
  // The first of the blocks is told: 1272 * 100 / 5000 gives 25. No notice follows, because the
  // entry is gone when the handler returns.
  EXPECT_EQ(Notices()[0].data, "25");
  EXPECT_EQ(InUse(), 0);
  EXPECT_FALSE(Exists("g.txt"));
  EXPECT_FALSE(Exists("g.txt." + std::to_string(breakId & 0xFF) + "tmp"));
}

// ---- Expiry --------------------------------------------------------------

TEST_F(TransferTest, SilentPeerIsDroppedThirtyToFortySecondsAfterActivity) {
  MakeFile("f.txt", Pattern(5000));
  // A receiving entry on the serving side (a write request) and a starting
  // entry whose peer never answers.
  DeliverBlock("node", kOtherNode, kBlockWriteRequest, 0, 0x5501, "w.txt",
               "Flw");
  // The acknowledgement is thrown away, so the sender of the write request stays silent from here
  // on.
  slot_->outQueue.Clear();
  const int32_t id = GetFile(kOtherNode, "r.txt", "f.txt");
  ASSERT_GT(id, 0);
  slot_->outQueue.Clear();
  const std::string starterTemporary =
      "r.txt." + std::to_string(id & 0xFF) + "tmp";
  const std::string servingTemporary = "w.txt.0tmp";
  ASSERT_TRUE(Exists(starterTemporary));
  ASSERT_TRUE(Exists(servingTemporary));
  int goneAt = -1;
  // The clock and the per-second call move together, one simulated second a round, and the loop
  // notes the second at which both entries are gone.
  for (int second = 1; second <= 45 && goneAt < 0; ++second) {
    TransferClock::Set(kTransferT0 + second);
    TransferSecond();
    if (InUse() == 0) goneAt = second;
  }
  // After 30 idle seconds an entry may still stand, and by 40 it must be gone. The exact second is
  // left open.
  EXPECT_GE(goneAt, 31);
  EXPECT_LE(goneAt, 40);
  EXPECT_FALSE(Exists(starterTemporary));
  EXPECT_FALSE(Exists(servingTemporary));
  // Expiry is silent: the handler of the starter gets no notice that the transfer was dropped.
  EXPECT_TRUE(Notices().empty());
}

TEST_F(TransferTest, ActivityKeepsATransferAlive) {
  MakeFile("f.txt", Pattern(5 * kFileBlockDataSize));
  const int32_t id = GetFile(kOtherNode, "r.txt", "f.txt");
  ASSERT_GT(id, 0);
  // Each block comes 14 s after the one before, so each side sends again
  // within 28 s: nothing expires.
  for (int step = 0; step < 10; ++step) {
    // Taking the whole queue first separates the frames of this step from the answers they cause.
    std::vector<Travelled> frames = Take(slot_->outQueue, "x");
    if (frames.empty()) break;
    TransferClock::Set(ProcessNow() + 14);
    // The clock jumps 14 seconds at once, so the per-second work is repeated to give the expiry
    // check a chance to run in each step.
    for (int i = 0; i < 10; ++i) TransferSecond();
    for (Travelled& t : frames)
      Deliver("node", t.destination == kNodeName ? kOtherNode : kNodeName,
              t.type, Whole(t));
  }
  // Ten steps are just enough: one for the request, then a data block and an acknowledgement in
  // turn, with the fifth block and the end delivered in the tenth. That is 140 seconds in all, far
  // past the idle limit.
  EXPECT_TRUE(Read("r.txt") == Pattern(5 * kFileBlockDataSize));
}

// ---- Bad input -----------------------------------------------------------

TEST_F(TransferTest, BlocksOfAnyCodeIdOrLengthNeverHarm) {
  MakeFile("f.txt", Pattern(3000));
  const int32_t id = GetFile(kOtherNode, "r.txt", "f.txt");
  ASSERT_GT(id, 0);
  slot_->outQueue.Clear();
  const uint32_t uid = static_cast<uint32_t>(id);
  // Blocks that must be ignored: bad codes, unknown ids, a wrong peer,
  // acknowledgements to a receiver, data too short to hold a head.
  for (int16_t code : {-1, 6, 7, 100, 0x7FFF, -32768})
    DeliverBlock("node", kOtherNode, code, 0, uid, "x");
  for (int16_t code : {0, 1, 2, 3}) {
    // Adding 256 raises the serial by one and keeps the index, so the block points at the right
    // entry with the wrong id. The next line has the right id from the wrong peer.
    DeliverBlock("node", kOtherNode, code, 0, uid + 256, "zz");
    DeliverBlock("node", "op3#CCC", code, 0, uid, "zz");
  }
  DeliverBlock("node", kOtherNode, kBlockAck, 0, uid, "");
  for (int length = 0; length < 8; ++length)
    Deliver("node", kOtherNode, "Flr", std::string(length, '\1'));
  // Ignored blocks draw no answer, change no entry and cause no notice.
  EXPECT_TRUE(slot_->outQueue.First() == nullptr);
  EXPECT_EQ(InUse(), 1);
  EXPECT_TRUE(Notices().empty());

  // Data bodies of 0 and of more than 1,272 bytes are written as they come.
  DeliverBlock("node", kOtherNode, kBlockData, 10, uid, "");
  // Progress from the peer is held between 0 and 99 before it is told: 500 becomes 99, and -3 in
  // the next block becomes 0.
  DeliverBlock("node", kOtherNode, kBlockData, 500, uid,
               std::string(5000, 'q'));
  DeliverBlock("node", kOtherNode, kBlockData, -3, uid, "end");
  DeliverBlock("node", kOtherNode, kBlockEnd, 99, uid, std::string(2000, '7'));
  // The 100 comes from finishing the file and not from the end block, whose progress is 99. Its
  // 2000 digits are no usable time, but they do not stop the file from being completed.
  EXPECT_EQ(NoticeTexts(), (std::vector<std::string>{"10", "99", "0", "100"}));
  EXPECT_EQ(Read("r.txt"), std::string(5000, 'q') + "end");
  EXPECT_EQ(InUse(), 0);
}

TEST_F(TransferTest, LongNamesAndPeersAreRefusedNotCut) {
  MakeFile("f.txt", "x");
  const std::string longName(200, 'n');
  for (int16_t code : {kBlockReadRequest, kBlockWriteRequest}) {
    // A name of 200 characters is refused whole. Cutting it could open or overwrite a different
    // file.
    DeliverBlock("node", kOtherNode, code, 0, 0x100, longName);
    std::vector<Travelled> answers = Take(slot_->outQueue, "node");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].block.code, kBlockError);
    EXPECT_EQ(answers[0].body.rfind("can't_open nnnn", 0), 0u);
    // The answer is shorter than the name alone, so the name is shortened in the text.
    EXPECT_LT(answers[0].body.size(), 200u);
  }
  // A name of 159 characters fits; its temporary name does not.
  DeliverBlock("node", kOtherNode, kBlockWriteRequest, 0, 0x101,
               std::string(159, 'm'));
  std::vector<Travelled> answers = Take(slot_->outQueue, "node");
  ASSERT_EQ(answers.size(), 1u);
  // The added index and suffix push the temporary name over the limit, so the request fails
  // although the final name would fit.
  EXPECT_EQ(answers[0].block.code, kBlockError);
  // A requester whose name does not fit 39 characters gets no entry.
  const std::string longPeer = "op9#" + std::string(60, 'L');
  // There is no answer here, not even a refusal.
  DeliverBlock("node", longPeer, kBlockReadRequest, 0, 0x102, "f.txt");
  EXPECT_TRUE(slot_->outQueue.First() == nullptr);
  // A request with an empty or a NUL-holding name opens nothing.
  DeliverBlock("node", kOtherNode, kBlockReadRequest, 0, 0x103, "");
  DeliverBlock("node", kOtherNode, kBlockReadRequest, 0, 0x104,
               std::string("f.txt\0junk", 10));
  answers = Take(slot_->outQueue, "node");
  // The first answer is the error for the empty name. The others belong to the second request,
  // whose name is taken up to the NUL, so f.txt is sent.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].body, "can't_open  access: rb");
  EXPECT_EQ(answers[1].block.code, kBlockData);
  EXPECT_EQ(InUse(), 0);
  // A directory is not sent as a file.
  MakeDir("folder");
  DeliverBlock("node", kOtherNode, kBlockReadRequest, 0, 0x105, "folder");
  answers = Take(slot_->outQueue, "node");
  ASSERT_EQ(answers.size(), 1u);
  // Opening a directory for reading can succeed on a POSIX system, so it takes a check of its own
  // to answer like a missing file.
  EXPECT_EQ(answers[0].body, "can't_open folder access: rb");
}

TEST_F(TransferTest, WriteRequestTemporaryNamesFollowTheWorkDirectory) {
  // No work directory: beside the final name, "tmp" on a node and "stmp"
  // on the netserver.
  DeliverBlock("node", kOtherNode, kBlockWriteRequest, 0, 0x200, "a.txt");
  EXPECT_TRUE(Exists("a.txt.0tmp"));
  // The index is 1 because the node's request above holds entry 0 of the same table.
  DeliverBlock("server", kNodeName, kBlockWriteRequest, 0, 0x201, "b.txt");
  EXPECT_TRUE(Exists("b.txt.1stmp"));
  // With one: in the work directory, from the name as sent.
  MakeDir("work");
  MakeDir("work/sub");
  SetWorkDirectoryText(Path("work").c_str());
  DeliverBlock("node", kOtherNode, kBlockWriteRequest, 0, 0x202, "sub/c.txt");
  // With a work directory the suffix is "stmp" on a node as well. The subfolder has to exist,
  // which is why it was made above.
  EXPECT_TRUE(Exists("work/sub/c.txt.2stmp"));
  std::vector<Travelled> answers = Take(slot_->outQueue, "node");
  // These are the acknowledgements of the node's two write requests. The one for b.txt went to the
  // server's queue.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].block.code, kBlockAck);
  DeliverBlock("node", kOtherNode, kBlockData, 0, 0x202, "hello");
  // The body of the end block is the file's time in decimal seconds, set once the file has its
  // final name or just before.
  DeliverBlock("node", kOtherNode, kBlockEnd, 0, 0x202, "1100000000");
  EXPECT_EQ(Read("work/sub/c.txt"), "hello");
  EXPECT_EQ(FileModTime(Path("work/sub/c.txt").c_str()), 1100000000);
  answers = Take(slot_->outQueue, "node");
  ASSERT_EQ(answers.size(), 2u);
  // The data block is acknowledged first, and the end block is then answered with an end block of
  // its own.
  EXPECT_EQ(answers[1].block.code, kBlockEnd);
  EXPECT_EQ(answers[1].body, "100");
}

}  // namespace
}  // namespace qv::test

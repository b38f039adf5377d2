#include "transport/link_owner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/failure.h"

namespace qv {
namespace {

constexpr uint32_t kSession = 0x13572460;

// Keeps the datagrams a link sends.
struct Capture {
  std::vector<std::vector<unsigned char>> sent;
  static int Send(void* context, Socket, uint32_t, uint16_t, const void* bytes,
                  int length) {
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    static_cast<Capture*>(context)->sent.emplace_back(b, b + length);
    return length;
  }
};

// The frame bytes of test frame `index`: 1 to 1,400 bytes, all from one
// seeded generator, so a receiver can make them again to compare.
std::vector<unsigned char> FrameBytes(int direction, int index) {
  const int size = 1 + (index * 7919 + direction * 613) % 1400;
  std::mt19937 random(static_cast<uint32_t>(direction * 1000003 + index));
  std::vector<unsigned char> bytes(size);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

// A block for the outgoing queue: 12 bytes of header room, then the frame.
TContainer* FrameBlock(const std::vector<unsigned char>& frame) {
  const int32_t length = static_cast<int32_t>(frame.size());
  TContainer* block = TContainer::Getbuf(kLinkHeaderSize + length);
  const unsigned char room[kLinkHeaderSize] = {};
  block->Put(room, kLinkHeaderSize);
  block->Add(frame.data(), length);
  return block;
}

class LinkOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeKey(owner.linkKey, "op1", "secret"));
    owner.link.SetSender(&Capture::Send, &net);
    owner.link.Open(kSession);
  }
  void TearDown() override {
    owner.outQueue.Clear();
    owner.link.Close();
  }
  void Queue(int count) {
    for (int i = 0; i < count; ++i)
      owner.outQueue.Put(FrameBlock(FrameBytes(0, queued++)));
  }
  // The peer acknowledges everything up to (not including) `ack`.
  void PeerAcks(uint32_t ack) {
    unsigned char bytes[kLinkHeaderSize];
    WriteLe32(bytes, kSession | kLinkAck);
    WriteLe32(bytes + kLinkSeqOffset, 1);
    WriteLe32(bytes + kLinkAckOffset, ack);
    AcceptDatagram(owner, bytes, kLinkHeaderSize);
    EXPECT_EQ(nullptr, owner.link.Receive());
  }

  Capture net;
  LinkOwner owner;
  int queued = 0;
};

TEST_F(LinkOwnerTest, FlushScramblesEachFrameBehindAClearHeader) {
  Queue(3);
  FlushOutgoing(owner);
  ASSERT_EQ(3u, net.sent.size());
  uint32_t seq = 1;
  for (int i = 0; i < 3; ++i) {
    const std::vector<unsigned char>& d = net.sent[i];
    std::vector<unsigned char> frame = FrameBytes(0, i);
    ASSERT_EQ(kLinkHeaderSize + frame.size(), d.size());
    EXPECT_EQ(kSession | kLinkAck, ReadLe32(d.data()));
    EXPECT_EQ(seq, ReadLe32(d.data() + kLinkSeqOffset));
    std::vector<unsigned char> expected = frame;
    Scramble(owner.linkKey, expected.data(), expected.size());
    EXPECT_NE(frame, expected);
    EXPECT_EQ(expected,
              std::vector<unsigned char>(d.begin() + kLinkHeaderSize, d.end()));
    seq += static_cast<uint32_t>(frame.size());
  }
  EXPECT_EQ(seq, owner.link.sendSeq);
}

TEST_F(LinkOwnerTest, QueuedMessageGoesOutByteForByte) {
  // Made apart from this code: the clear header (session | ACK, seq 1, ack
  // 1), then the frame (length 6, seq 7, piece 0, "CT\nDB\nSA\nN\n",
  // "hello!") exclusive-ored with MakeKey("op1", "secret") word by word,
  // its 29th byte with the low byte of key word 7.
  const unsigned char expected[41] = {
      0x68, 0x24, 0x57, 0x13, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
      0x00, 0x1b, 0xf6, 0xa0, 0x10, 0xd8, 0xad, 0x34, 0x12, 0xff, 0xd0,
      0x7b, 0xa3, 0xfb, 0xd9, 0xd6, 0x41, 0xfa, 0x97, 0xac, 0x60, 0x2d,
      0xdf, 0x4b, 0x25, 0x14, 0xb6, 0x24, 0xcc, 0x36};
  ASSERT_TRUE(PutMsg(owner.outQueue, 0, 7, "B", "A", "T", "hello!", 6));
  FlushOutgoing(owner);
  ASSERT_EQ(1u, net.sent.size());
  EXPECT_EQ(std::vector<unsigned char>(expected, expected + sizeof expected),
            net.sent[0]);

  // The same bytes, as a peer with the same key receives them.
  LinkOwner peer;
  ASSERT_TRUE(MakeKey(peer.linkKey, "op1", "secret"));
  peer.link.SetSender(&Capture::Send, &net);
  peer.link.Open(kSession);
  AcceptDatagram(peer, expected, sizeof expected);
  TContainer* block = peer.link.Receive();
  ASSERT_NE(nullptr, block);
  ScrambleFrame(peer, block);
  QVMsg* view = QVMsgParse(&block->view, block->Data() + kLinkHeaderSize,
                           block->used - kLinkHeaderSize, true);
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(6, view->length);
  EXPECT_EQ(7u, view->seq);
  EXPECT_STREQ("T", view->type);
  EXPECT_STREQ("B", view->destination);
  EXPECT_STREQ("A", view->source);
  EXPECT_STREQ("hello!", view->data);
  TContainer::Free(block);
  peer.link.Close();
}

TEST_F(LinkOwnerTest, WindowHoldsAt64AndRefillsAsFramesAreAcknowledged) {
  Queue(70);
  FlushOutgoing(owner);
  EXPECT_EQ(64u, net.sent.size());
  EXPECT_EQ(64, owner.link.unacked);
  EXPECT_EQ(6, owner.outQueue.count);
  EXPECT_FALSE(owner.link.WindowOpen());
  FlushOutgoing(owner);  // still full
  EXPECT_EQ(64u, net.sent.size());

  // The peer takes the first three: three more go.
  PeerAcks(ReadLe32(net.sent[3].data() + kLinkSeqOffset));
  EXPECT_EQ(61, owner.link.unacked);
  FlushOutgoing(owner);
  EXPECT_EQ(67u, net.sent.size());
  EXPECT_EQ(3, owner.outQueue.count);
  EXPECT_EQ(64, owner.link.unacked);

  PeerAcks(owner.link.sendSeq);
  EXPECT_EQ(0, owner.link.unacked);
  FlushOutgoing(owner);
  EXPECT_EQ(70u, net.sent.size());
  EXPECT_EQ(nullptr, owner.outQueue.First());
}

TEST_F(LinkOwnerTest, UrgentFramesPassAFullWindow) {
  Queue(64);
  FlushOutgoing(owner);
  TContainer* urgent = FrameBlock(FrameBytes(1, 0));
  urgent->mark = kUrgentMark;
  owner.outQueue.Put(urgent);
  FlushOutgoing(owner);  // the window is shut for everything
  EXPECT_EQ(64u, net.sent.size());
  PeerAcks(ReadLe32(net.sent[1].data() + kLinkSeqOffset));
  FlushOutgoing(owner);
  ASSERT_EQ(65u, net.sent.size());
  EXPECT_EQ(kSession | kLinkUrg | kLinkAck, ReadLe32(net.sent[64].data()));
  EXPECT_EQ(63, owner.link.unacked);
}

TEST_F(LinkOwnerTest, FlushLeavesTheQueueWhenTheLinkIsNotOpen) {
  owner.link.Close();
  Queue(2);
  FlushOutgoing(owner);
  EXPECT_EQ(2, owner.outQueue.count);
  EXPECT_TRUE(net.sent.empty());
}

TEST_F(LinkOwnerTest, AcceptDatagramCopiesTheReceivedBytes) {
  std::vector<unsigned char> frame = FrameBytes(2, 5);
  std::vector<unsigned char> wire(kLinkHeaderSize);
  WriteLe32(wire.data(), kSession | kLinkAck);
  WriteLe32(wire.data() + kLinkSeqOffset, 1);
  WriteLe32(wire.data() + kLinkAckOffset, 1);
  std::vector<unsigned char> scrambled = frame;
  Scramble(owner.linkKey, scrambled.data(), scrambled.size());
  wire.insert(wire.end(), scrambled.begin(), scrambled.end());

  Datagram received;
  std::memcpy(received.data, wire.data(), wire.size());
  received.length = static_cast<int32_t>(wire.size());
  AcceptDatagram(owner, received.data, received.length);
  std::memset(received.data, 0, wire.size());  // the next receive
  EXPECT_EQ(wire.size() + 20, owner.link.bytesIn);

  TContainer* block = owner.link.Receive();
  ASSERT_NE(nullptr, block);
  ScrambleFrame(owner, block);
  EXPECT_EQ(frame, std::vector<unsigned char>(block->Data() + kLinkHeaderSize,
                                              block->Data() + block->used));
  TContainer::Free(block);

  // Nothing came: nothing is queued.
  for (int32_t length : {0, -1}) AcceptDatagram(owner, received.data, length);
  EXPECT_EQ(nullptr, owner.link.inQueue.First());
}

// Two links over real UDP on 127.0.0.1, each direction through a seeded
// filter that drops 20 % of the datagrams, sends 5 % twice and holds others
// back until later ones have overtaken them.  Both sides send frames to each
// other; every frame must arrive once, in order, unchanged.
//
// The filter never drops more than two datagrams in a row.  A link gives up
// by design ("Timeout2 expired") when six repeats of one frame in a row stay
// unacknowledged, and near the end of the run, when only repeats and single
// acknowledgements travel, an unbounded 20 % loss makes that happen in about
// one run of twenty-five; this test is about the recovery, not that limit
// (LinkTest covers it).  A drop that is refused holds the datagram back
// instead.
class FaultyNet {
 public:
  explicit FaultyNet(uint32_t seed) : random_(seed) {}

  static int Send(void* context, Socket socket, uint32_t address, uint16_t port,
                  const void* bytes, int length) {
    return static_cast<FaultyNet*>(context)->Pass(socket, address, port, bytes,
                                                  length);
  }
  // Lets the datagrams held back go (they have been overtaken).
  void Release() {
    for (const Held& h : held_)
      Sockets_Send(h.socket, h.address, h.port, h.bytes.data(),
                   static_cast<int>(h.bytes.size()));
    held_.clear();
  }

  int dropped = 0, duplicated = 0, reordered = 0, passed = 0;

 private:
  struct Held {
    Socket socket;
    uint32_t address;
    uint16_t port;
    std::vector<unsigned char> bytes;
  };

  int Pass(Socket socket, uint32_t address, uint16_t port, const void* bytes,
           int length) {
    const uint32_t roll = random_() % 100;
    if (roll < 20 && lossRun_ < kLongestLoss) {
      ++lossRun_;
      ++dropped;
      return length;
    }
    if (roll < 32 && held_.size() < 3) {
      const unsigned char* b = static_cast<const unsigned char*>(bytes);
      held_.push_back({socket, address, port, {b, b + length}});
      ++reordered;
      return length;
    }
    ++passed;
    lossRun_ = 0;
    Sockets_Send(socket, address, port, bytes, length);
    if (roll >= 95) {
      ++duplicated;
      Sockets_Send(socket, address, port, bytes, length);
    }
    Release();
    return length;
  }

  static constexpr int kLongestLoss = 2;
  int lossRun_ = 0;  // datagrams dropped since the last one went through
  std::mt19937 random_;
  std::vector<Held> held_;
};

struct SoakSide {
  SoakSide(int direction, uint32_t seed) : direction(direction), net(seed) {}
  int direction;  // which frames this side sends
  FaultyNet net;
  LinkOwner owner;
  Socket socket = -1;
  Datagram received;      // this side's receive buffer
  uint16_t peerPort = 0;  // network order
  int nextToSend = 0;
  int nextExpected = 0;
  std::string error;
};

uint16_t NetworkPort(uint16_t port) {
  return static_cast<uint16_t>((port >> 8) | (port << 8));
}
constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, network order

TEST(LinkSoakTest, FramesCrossALossyNetworkOnceInOrderUnchanged) {
  constexpr int kFrames = 5000;
  SoakSide a(0, 1001), b(1, 2002);
  a.socket = Sockets_OpenServer(0);
  ASSERT_NE(-1, a.socket);
  b.socket = Sockets_OpenClient();
  ASSERT_NE(-1, b.socket);
  const uint16_t portA = NetworkPort(Sockets_LocalPort(a.socket));
  ASSERT_NE(0, portA);
  // The client's port exists once it has sent something.
  Sockets_Send(b.socket, kLoopback, portA, "x", 1);
  const uint16_t portB = NetworkPort(Sockets_LocalPort(b.socket));
  ASSERT_NE(0, portB);
  a.peerPort = portB;
  b.peerPort = portA;

  for (SoakSide* side : {&a, &b}) {
    ASSERT_TRUE(MakeKey(side->owner.linkKey, "op7", "soak"));
    Link& link = side->owner.link;
    link.socket = side->socket;
    link.address = kLoopback;
    link.port = side->peerPort;
    link.SetSender(&FaultyNet::Send, &side->net);
    link.Open(kSession);
  }

  auto pass = [&](SoakSide& side, SoakSide& peer, bool tick) {
    Link& link = side.owner.link;
    while (Sockets_Receive(side.socket, side.received) > 0) {
      const Datagram& d = side.received;
      if (d.length < kLinkHeaderSize || d.port != side.peerPort) continue;
      if (LinkSessionBits(ReadLe32(d.data)) != link.SessionWord()) continue;
      AcceptDatagram(side.owner, d.data, d.length);
    }
    while (TContainer* block = link.Receive()) {
      ScrambleFrame(side.owner, block);
      std::vector<unsigned char> got(block->Data() + kLinkHeaderSize,
                                     block->Data() + block->used);
      TContainer::Free(block);
      if (!side.error.empty()) continue;
      if (side.nextExpected >= kFrames)
        side.error = "a frame after the last one";
      else if (got != FrameBytes(peer.direction, side.nextExpected))
        side.error = "frame " + std::to_string(side.nextExpected) +
                     " wrong or out of order";
      else
        ++side.nextExpected;
    }
    while (side.owner.outQueue.count < 32 && side.nextToSend < kFrames)
      side.owner.outQueue.Put(
          FrameBlock(FrameBytes(side.direction, side.nextToSend++)));
    FlushOutgoing(side.owner);
    if (tick) {
      link.Tick();
      side.net.Release();
    } else {
      link.Poll();
    }
  };

  // Bounded in passes and, as a safety net only, in time.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string failure;
  int passes = 0;
  auto done = [&] {
    return a.nextExpected == kFrames && b.nextExpected == kFrames &&
           a.owner.link.unacked == 0 && b.owner.link.unacked == 0;
  };
  for (; passes < 2000000 && !done(); ++passes) {
    if ((passes & 255) == 0 && std::chrono::steady_clock::now() > deadline)
      break;
    const bool tick = passes % 6 == 5;
    try {
      pass(a, b, tick);
      pass(b, a, tick);
    } catch (const Failure& f) {
      failure = f.what();
      break;
    }
    if (!a.error.empty() || !b.error.empty()) break;
  }
  // A few more rounds: nothing more may come out.
  for (int i = 0; i < 50 && failure.empty(); ++i) {
    try {
      pass(a, b, i % 6 == 5);
      pass(b, a, i % 6 == 5);
    } catch (const Failure& f) {
      failure = f.what();
    }
  }

  EXPECT_EQ("", failure);
  EXPECT_EQ("", a.error);
  EXPECT_EQ("", b.error);
  EXPECT_EQ(kFrames, a.nextExpected);
  EXPECT_EQ(kFrames, b.nextExpected);
  // The faults really happened, in both directions.
  for (SoakSide* side : {&a, &b}) {
    const int all = side->net.dropped + side->net.passed + side->net.reordered;
    EXPECT_GT(side->net.dropped * 100, all * 15);
    EXPECT_GT(side->net.duplicated, 0);
    EXPECT_GT(side->net.reordered, 0);
    EXPECT_GT(side->owner.link.r.rp + side->owner.link.r.hol, 0);
  }
  for (SoakSide* side : {&a, &b}) {
    side->owner.outQueue.Clear();
    side->owner.link.Close();
  }
  CloseSockets();
}

}  // namespace
}  // namespace qv

#include "transport/link.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/failure.h"
#include "foundation/logger.h"
#include "tests/support/temp_folder.h"

namespace qv {
namespace {

// The session word both ends use in these tests (low 5 bits already clear).
constexpr uint32_t kSession = 0x5A5A5A40;

// One datagram as the link handed it to the network.
struct Sent {
  uint32_t flags;
  uint32_t session;
  uint32_t seq;
  uint32_t ack;
  std::vector<unsigned char> bytes;
  int Length() const { return static_cast<int>(bytes.size()); }
};

// A fake network that keeps every datagram a link sends.
struct Capture {
  std::vector<Sent> sent;

  static int Send(void* context, Socket, uint32_t, uint16_t, const void* bytes,
                  int length) {
    Capture* self = static_cast<Capture*>(context);
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    Sent d;
    d.bytes.assign(b, b + length);
    const uint32_t word = ReadLe32(b);
    d.flags = word & kLinkFlagMask;
    d.session = LinkSessionBits(word);
    d.seq = ReadLe32(b + kLinkSeqOffset);
    d.ack = ReadLe32(b + kLinkAckOffset);
    self->sent.push_back(d);
    return length;
  }
  // Datagrams of a kind: data (payload, no URG) or control with flags.
  int DataCount() const {
    int n = 0;
    for (const Sent& d : sent)
      n += d.Length() > kLinkHeaderSize && !(d.flags & kLinkUrg);
    return n;
  }
};

// A block as the owner's outgoing queue holds it: 12 bytes of header room
// and `payload` bytes of frame.
TContainer* OutBlock(int payload, unsigned char fill = 0xA5) {
  TContainer* block = TContainer::Getbuf(kLinkHeaderSize + payload);
  std::vector<unsigned char> bytes(kLinkHeaderSize + payload, fill);
  block->Put(bytes.data(), static_cast<int32_t>(bytes.size()));
  return block;
}

// A datagram from the peer, in a held block.
TContainer* InBlock(uint32_t flags, uint32_t seq, uint32_t ack, int payload,
                    unsigned char fill = 0x3C, uint32_t session = kSession) {
  std::vector<unsigned char> bytes(kLinkHeaderSize + payload, fill);
  WriteLe32(bytes.data(), session | flags);
  WriteLe32(bytes.data() + kLinkSeqOffset, seq);
  WriteLe32(bytes.data() + kLinkAckOffset, ack);
  TContainer* block = TContainer::Getbuf(static_cast<int32_t>(bytes.size()));
  block->Put(bytes.data(), static_cast<int32_t>(bytes.size()));
  return block;
}

uint32_t SeqOf(const TContainer* block) {
  return ReadLe32(block->Data() + kLinkSeqOffset);
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link.SetSender(&Capture::Send, &net);
    link.Open(kSession | 0x1F);  // the low bits of the word are dropped
    // These cases pin the link's own rules: without the repair scheme.
    link.repair.on = false;
  }
  void TearDown() override { link.Close(); }

  // Takes every frame the link has ready; returns their seqs and frees them.
  std::vector<uint32_t> ReceiveAll() {
    std::vector<uint32_t> seqs;
    for (int i = 0; i < 1000; ++i) {
      TContainer* block = link.Receive();
      if (!block) break;
      seqs.push_back(SeqOf(block));
      TContainer::Free(block);
    }
    return seqs;
  }
  // Frees a block the link handed back, after reading its seq.
  uint32_t Take(TContainer* block) {
    EXPECT_NE(nullptr, block);
    if (!block) return 0;
    uint32_t seq = SeqOf(block);
    TContainer::Free(block);
    return seq;
  }
  // Ticks until a failure; returns the tick on which it came and its text.
  std::string TickUntilFailure(int limit, int* tick) {
    for (*tick = 1; *tick <= limit; ++*tick) {
      try {
        link.Tick();
      } catch (const Failure& failure) {
        return failure.what();
      }
    }
    return "";
  }

  Capture net;
  Link link;
};

TEST(SeqAfterTest, ComparesModuloTwoToThe32) {
  struct Case {
    uint32_t a, b;
    bool after;
  } cases[] = {
      {5, 3, true},
      {3, 5, false},
      {3, 3, false},
      {1, 0xFFFFFFFF, true},  // across the wrap
      {0xFFFFFFFF, 1, false},
      {0, 0xFFFFFFFF, true},
      {0x7FFFFFFF, 0, true},  // the largest step forward
      {0, 0x7FFFFFFF, false},
      {0, 0x80000000, true},  // exactly half way: the smaller one is after
      {0x80000000, 0, false},
      {0x80000001, 1, false},
      {1, 0x80000001, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.after, SeqAfter(c.a, c.b)) << c.a << " after " << c.b;
}

TEST_F(LinkTest, OpenResetsSequencesAndKeepsOnlyTheSessionBits) {
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(kSession, link.SessionWord());
  EXPECT_EQ(1u, link.sendSeq);
  EXPECT_EQ(1u, link.recvSeq);
  EXPECT_EQ(0u, link.ackedSeq);
}

TEST_F(LinkTest, FirstFrameCarriesSeqOneAndAdvancesSendSeqByItsPayload) {
  EXPECT_EQ(112, link.Send(OutBlock(100)));
  ASSERT_EQ(1u, net.sent.size());
  const Sent& d = net.sent[0];
  EXPECT_EQ(kLinkAck, d.flags);
  EXPECT_EQ(kSession, d.session);
  EXPECT_EQ(1u, d.seq);
  EXPECT_EQ(1u, d.ack);
  EXPECT_EQ(112, d.Length());
  EXPECT_EQ(101u, link.sendSeq);
  EXPECT_EQ(1, link.unacked);
  EXPECT_EQ(1, link.s.all);
  EXPECT_EQ(112u + 20u, link.bytesOut);

  // The next frame follows at 101.
  link.Send(OutBlock(7));
  EXPECT_EQ(101u, net.sent[1].seq);
  EXPECT_EQ(108u, link.sendSeq);
}

TEST_F(LinkTest, AcknowledgementAfterTheFrameSeqFreesIt) {
  struct Case {
    uint32_t ack;
    bool freed;
  } cases[] = {{1, false}, {2, true}, {101, true}};
  for (const Case& c : cases) {
    link.Close();
    link.Open(kSession);
    link.Send(OutBlock(100));
    link.Accept(InBlock(kLinkAck, 1, c.ack, 0));
    EXPECT_EQ(nullptr, link.Receive());  // an acknowledgement is never returned
    EXPECT_EQ(c.freed ? 0 : 1, link.unacked) << c.ack;
    EXPECT_EQ(c.freed, link.sentQueue.First() == nullptr) << c.ack;
    EXPECT_EQ(1, link.r.ac);
    EXPECT_EQ(32u, link.bytesIn);
  }
}

TEST_F(LinkTest, AcknowledgementResetsIdleTicksAndOnlyMovesForward) {
  link.Send(OutBlock(10));
  link.Send(OutBlock(10));
  link.Tick();
  EXPECT_EQ(1, link.idleTicks);
  link.Accept(InBlock(kLinkAck, 1, 21, 0));
  EXPECT_EQ(nullptr, link.Receive());
  EXPECT_EQ(0, link.idleTicks);
  EXPECT_EQ(21u, link.ackedSeq);
  EXPECT_EQ(0, link.unacked);
  // An older acknowledgement does not move it back.
  link.Accept(InBlock(kLinkAck, 1, 11, 0));
  EXPECT_EQ(nullptr, link.Receive());
  EXPECT_EQ(21u, link.ackedSeq);
}

TEST_F(LinkTest, UrgentBlockGoesOutOnceWithFlags24AndIsFreed) {
  TContainer* block = OutBlock(20);
  block->mark = kUrgentMark;
  link.recvSeq = 77;
  const int32_t pool = TContainer::PoolCount();
  EXPECT_EQ(32, link.Send(block));
  EXPECT_EQ(pool + 1, TContainer::PoolCount());  // back in the pool at once
  ASSERT_EQ(1u, net.sent.size());
  EXPECT_EQ(kLinkUrg | kLinkAck, net.sent[0].flags);
  EXPECT_EQ(24u, net.sent[0].flags);
  EXPECT_EQ(kSession, net.sent[0].session);
  EXPECT_EQ(77u, net.sent[0].ack);
  EXPECT_EQ(0, link.unacked);
  EXPECT_EQ(1u, link.sendSeq);
  EXPECT_EQ(1, link.s.all);
  EXPECT_EQ(52u, link.bytesOut);
  // Nothing is ever repeated: six ticks send nothing.
  for (int i = 0; i < 6; ++i) link.Tick();
  EXPECT_EQ(1u, net.sent.size());
}

TEST_F(LinkTest, SendOnALinkThatIsNotOpenReturnsMinus4AndLeavesTheBlock) {
  Link other;
  other.SetSender(&Capture::Send, &net);
  TContainer* block = OutBlock(10);
  EXPECT_EQ(-4, other.Send(block));  // fresh
  other.SetConnecting(kSession);
  EXPECT_EQ(-4, other.Send(block));  // connecting
  other.Open(kSession);
  other.Close();
  EXPECT_EQ(-4, other.Send(block));  // closed
  EXPECT_TRUE(block->IsHeld());
  EXPECT_TRUE(net.sent.empty());
  TContainer::Free(block);
}

TEST_F(LinkTest, BlocksThatCannotTravelAreFreedUnsent) {
  TContainer* empty = TContainer::Getbuf(12);
  const int32_t pool = TContainer::PoolCount();
  EXPECT_EQ(0, link.Send(empty));
  EXPECT_EQ(pool + 1, TContainer::PoolCount());
  // One byte more than a receiver takes in one datagram.
  TContainer* huge = OutBlock(kMaxDatagram + 1 - kLinkHeaderSize);
  EXPECT_EQ(kMaxDatagram + 1, link.Send(huge));
  EXPECT_TRUE(net.sent.empty());
  EXPECT_EQ(0, link.unacked);
  EXPECT_EQ(1u, link.sendSeq);
  // The largest datagram still goes.
  link.Send(OutBlock(kMaxDatagram - kLinkHeaderSize));
  EXPECT_EQ(1u, net.sent.size());
}

TEST_F(LinkTest, PollAcknowledgesOnTheCountOfFour) {
  struct Case {
    int32_t pending;
    bool frameWaiting;
    int sends;        // datagrams Poll sends
    uint32_t flags;   // of the one sent
    int length;       // of the one sent
    int32_t ac, psh;  // statistics after
  } cases[] = {
      {3, false, 0, 0, 0, 0, 0},
      {3, true, 0, 0, 0, 0, 0},
      {4, false, 1, kLinkAck, 12, 1, 0},
      {9, false, 1, kLinkAck, 12, 1, 0},
      // The oldest frame goes again and carries the acknowledgement.
      {4, true, 1, kLinkAck, 22, 0, 1},
  };
  for (const Case& c : cases) {
    link.Close();
    link.Open(kSession);
    if (c.frameWaiting) {
      link.Send(OutBlock(10));
      link.Send(OutBlock(10));
    }
    net.sent.clear();
    link.recvSeq = 41;
    link.pendingAcks = c.pending;
    link.Poll();
    ASSERT_EQ(static_cast<size_t>(c.sends), net.sent.size()) << c.pending;
    if (c.sends) {
      EXPECT_EQ(c.flags, net.sent[0].flags);
      EXPECT_EQ(c.length, net.sent[0].Length());
      EXPECT_EQ(41u, net.sent[0].ack);  // a fresh acknowledgement
      if (c.frameWaiting) {
        EXPECT_EQ(1u, net.sent[0].seq);  // the oldest
      }
      EXPECT_EQ(0, link.pendingAcks);
    }
    EXPECT_EQ(c.ac, link.s.ac);
    EXPECT_EQ(c.psh, link.s.psh);
  }
}

TEST_F(LinkTest, TickAcknowledgesAnyPendingCount) {
  link.recvSeq = 11;
  link.pendingAcks = 1;
  link.Tick();
  ASSERT_EQ(1u, net.sent.size());
  EXPECT_EQ(kLinkAck, net.sent[0].flags);
  EXPECT_EQ(11u, net.sent[0].ack);
  EXPECT_EQ(1u, net.sent[0].seq);  // the next sendSeq
  EXPECT_EQ(1, link.s.ac);
  EXPECT_EQ(0, link.pendingAcks);
  link.Tick();  // nothing pending, nothing sent
  EXPECT_EQ(1u, net.sent.size());
}

TEST_F(LinkTest, OldestFrameIsRepeatedAfterGrowingIntervalsUntilTimeout2) {
  link.Send(OutBlock(10));
  link.Send(OutBlock(10));  // waits behind the oldest, never timed
  net.sent.clear();
  std::vector<int> repeats;
  std::string failure;
  int tick = 1;
  for (; tick <= 40 && failure.empty(); ++tick) {
    const size_t before = net.sent.size();
    try {
      link.Tick();
    } catch (const Failure& f) {
      failure = f.what();
      break;
    }
    for (size_t i = before; i < net.sent.size(); ++i) {
      EXPECT_EQ(1u, net.sent[i].seq);  // only the oldest
      EXPECT_EQ(22, net.sent[i].Length());
      repeats.push_back(tick);
    }
  }
  // After 2, 3, 4, 5 and 6 further ticks, then the failure 7 ticks later.
  EXPECT_EQ((std::vector<int>{2, 5, 9, 14, 20}), repeats);
  EXPECT_EQ("Timeout2 expired", failure);
  EXPECT_EQ(27, tick);
  EXPECT_EQ(5, link.s.rp);
}

TEST_F(LinkTest, AcknowledgementThatFreesAFrameRestartsTheRepeatCount) {
  link.Send(OutBlock(10));
  link.Send(OutBlock(10));
  for (int i = 0; i < 5; ++i) link.Tick();  // repeats on ticks 2 and 5
  EXPECT_EQ(2, link.retries);
  link.Accept(InBlock(kLinkAck, 1, 11, 0));
  EXPECT_EQ(nullptr, link.Receive());
  EXPECT_EQ(0, link.retries);
  net.sent.clear();
  link.Tick();
  link.Tick();  // the second frame is repeated two ticks on
  ASSERT_EQ(1u, net.sent.size());
  EXPECT_EQ(11u, net.sent[0].seq);
}

TEST_F(LinkTest, SilentPeerFailsOnTheThirtiethTickDespiteKeepAlives) {
  int tick = 0;
  EXPECT_EQ("Timeout expired", TickUntilFailure(40, &tick));
  EXPECT_EQ(30, tick);
  // Keep-alives went out on ticks 7, 14, 21 and 28.
  EXPECT_EQ(4u, net.sent.size());
}

TEST_F(LinkTest, AnyDatagramWithAckOrAskKeepsThePeerAlive) {
  for (uint32_t flags : {kLinkAck, kLinkAsk}) {
    link.Close();
    link.Open(kSession);
    for (int i = 0; i < 29; ++i) link.Tick();
    link.Accept(InBlock(flags, 5, 1, 0));
    EXPECT_EQ(nullptr, link.Receive());
    EXPECT_EQ(0, link.idleTicks) << flags;
    int tick = 0;
    EXPECT_EQ("Timeout expired", TickUntilFailure(40, &tick));
    EXPECT_EQ(30, tick);
  }
  // A datagram with neither flag does not.
  link.Close();
  link.Open(kSession);
  for (int i = 0; i < 29; ++i) link.Tick();
  link.Accept(InBlock(0, 1, 1, 0));
  EXPECT_EQ(nullptr, link.Receive());
  int tick = 0;
  EXPECT_EQ("Timeout expired", TickUntilFailure(40, &tick));
  EXPECT_EQ(1, tick);
}

TEST_F(LinkTest, KeepAliveGoesOutOnTheSeventhQuietTick) {
  for (int i = 1; i <= 6; ++i) link.Tick();
  EXPECT_TRUE(net.sent.empty());
  link.Tick();
  ASSERT_EQ(1u, net.sent.size());
  EXPECT_EQ(kLinkAck, net.sent[0].flags);
  EXPECT_EQ(12, net.sent[0].Length());
  EXPECT_EQ(0, link.s.ac);  // a keep-alive is not counted
  EXPECT_EQ(32u, link.bytesOut);
  // Anything sent restarts the count.
  for (int i = 1; i <= 3; ++i) link.Tick();
  link.SendControl(kLinkAck);
  for (int i = 1; i <= 6; ++i) link.Tick();
  EXPECT_EQ(2u, net.sent.size());
  link.Tick();
  EXPECT_EQ(3u, net.sent.size());
}

TEST_F(LinkTest, ControlDatagramsCarryTheirFlagsWithAck) {
  link.Send(OutBlock(30));  // sendSeq 31
  link.recvSeq = 9;
  net.sent.clear();
  link.SendControl(kLinkAck);
  WriteLe32(link.header + kLinkSeqOffset, 5);
  link.SendControl(kLinkAsk);
  link.SendControl(kLinkFin);
  ASSERT_EQ(3u, net.sent.size());
  const uint32_t flags[] = {8, 12, 9};
  const uint32_t seqs[] = {31, 5, 31};  // ASK keeps the asked seq
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(flags[i], net.sent[i].flags) << i;
    EXPECT_EQ(seqs[i], net.sent[i].seq) << i;
    EXPECT_EQ(9u, net.sent[i].ack) << i;
    EXPECT_EQ(kSession, net.sent[i].session) << i;
    EXPECT_EQ(12, net.sent[i].Length()) << i;
  }
}

TEST_F(LinkTest, ByteCountersAddTwentyForDataAndThirtyTwoForControl) {
  link.Send(OutBlock(88));  // 100-byte datagram
  EXPECT_EQ(120u, link.bytesOut);
  link.SendControl(kLinkAck);
  EXPECT_EQ(152u, link.bytesOut);
  link.Accept(InBlock(kLinkAck, 1, 1, 0));
  EXPECT_EQ(32u, link.bytesIn);
  link.Accept(InBlock(kLinkAck, 1, 1, 30));
  EXPECT_EQ(32u + 62u, link.bytesIn);
  ReceiveAll();
}

TEST_F(LinkTest, FinishSendsFinOnlyWhenOpen) {
  link.Finish();
  ASSERT_EQ(1u, net.sent.size());
  EXPECT_EQ(9u, net.sent[0].flags);
  EXPECT_EQ(kLinkClosed, link.state);

  Link other;
  other.SetSender(&Capture::Send, &net);
  other.Close();
  EXPECT_EQ(kLinkFresh, other.state);  // a fresh link stays fresh
  other.SetConnecting(kSession);
  other.Finish();
  EXPECT_EQ(kLinkClosed, other.state);
  EXPECT_EQ(1u, net.sent.size());  // nothing from a connecting link
}

TEST_F(LinkTest, CloseFreesEveryQueuedBlock) {
  link.Send(OutBlock(10));
  link.Accept(InBlock(kLinkAck, 1, 1, 10));
  link.Accept(InBlock(kLinkAck, 21, 1, 10));
  link.Accept(InBlock(kLinkAck, 11, 1, 10));
  // 1 and 11 reach readyQueue; 1 is returned, 21 stays in inQueue.
  EXPECT_EQ(1u, Take(link.Receive()));
  const int32_t pool = TContainer::PoolCount();
  link.Close();
  EXPECT_EQ(pool + 3, TContainer::PoolCount());
  EXPECT_EQ(0,
            link.inQueue.count + link.sentQueue.count + link.readyQueue.count);
}

// The receiving side.

TEST_F(LinkTest, EarlyFramesAreHeldBackAndComeOutInOrder) {
  link.Accept(InBlock(kLinkAck, 21, 1, 10));
  link.Accept(InBlock(kLinkAck, 11, 1, 10));
  link.Accept(InBlock(kLinkAck, 1, 1, 10));
  EXPECT_EQ(1u, Take(link.Receive()));
  EXPECT_EQ(11u, Take(link.Receive()));
  EXPECT_EQ(21u, Take(link.Receive()));
  EXPECT_EQ(nullptr, link.Receive());
  EXPECT_EQ(31u, link.recvSeq);
  EXPECT_EQ(3, link.r.all);
  EXPECT_EQ(2, link.r.hol);  // raised at 1, then again at 11
  EXPECT_EQ(0, link.rflags);
  // Each hole was filled on the walk that saw it: nothing was asked for.
  for (const Sent& d : net.sent) EXPECT_EQ(0u, d.flags & kLinkAsk);
  EXPECT_EQ(3, link.pendingAcks);
}

TEST_F(LinkTest, HoleIsAskedForOnceAndFilled) {
  link.Accept(InBlock(kLinkAck, 1, 1, 10));
  link.Accept(InBlock(kLinkAck, 21, 1, 10));
  EXPECT_EQ(1u, Take(link.Receive()));
  ASSERT_EQ(1u, net.sent.size());
  EXPECT_EQ(12u, net.sent[0].flags);
  EXPECT_EQ(11u, net.sent[0].seq);
  EXPECT_EQ(11u, net.sent[0].ack);
  EXPECT_EQ(12, net.sent[0].Length());
  EXPECT_EQ(1, link.s.psh);
  EXPECT_EQ(11u, link.holeSeq);

  // Another walk before 11 arrives asks nothing more.
  link.Accept(InBlock(kLinkAck, 1, 1, 0));
  EXPECT_EQ(nullptr, link.Receive());
  EXPECT_EQ(1u, net.sent.size());

  link.Accept(InBlock(kLinkAck, 11, 1, 10));
  EXPECT_EQ(11u, Take(link.Receive()));
  EXPECT_EQ(21u, Take(link.Receive()));
  EXPECT_EQ(nullptr, link.Receive());
  EXPECT_EQ(1u, net.sent.size());
  EXPECT_EQ(1, link.r.hol);
  EXPECT_EQ(0, link.rflags);
}

TEST_F(LinkTest, DuplicateIsDroppedAndCountsTowardPendingAcks) {
  link.Accept(InBlock(kLinkAck, 1, 1, 10));
  EXPECT_EQ(1u, Take(link.Receive()));
  EXPECT_EQ(1, link.pendingAcks);
  link.Accept(InBlock(kLinkAck, 1, 1, 10));
  link.Accept(InBlock(kLinkAck, 1, 1, 10));
  EXPECT_EQ(nullptr, link.Receive());
  EXPECT_EQ(2, link.r.rp);
  EXPECT_EQ(3, link.pendingAcks);
  EXPECT_EQ(1, link.r.all);
  EXPECT_EQ(0, link.inQueue.count);
  EXPECT_EQ(11u, link.recvSeq);
}

TEST_F(LinkTest, PeerAskRepeatsTheAskedFrameOnly) {
  link.Send(OutBlock(10));
  link.Send(OutBlock(10));
  net.sent.clear();
  link.recvSeq = 5;
  link.Accept(InBlock(kLinkAsk | kLinkAck, 11, 1, 0));
  EXPECT_EQ(nullptr, link.Receive());
  ASSERT_EQ(1u, net.sent.size());
  EXPECT_EQ(11u, net.sent[0].seq);
  EXPECT_EQ(kLinkAck, net.sent[0].flags);
  EXPECT_EQ(5u, net.sent[0].ack);
  EXPECT_EQ(1, link.s.psh);
  // A seq that is not kept (between frames, or long gone) is not repeated.
  link.Accept(InBlock(kLinkAsk, 12, 1, 0));
  link.Accept(InBlock(kLinkAsk, 9999, 1, 0));
  EXPECT_EQ(nullptr, link.Receive());
  EXPECT_EQ(1u, net.sent.size());
  EXPECT_EQ(3, link.r.ac);
}

TEST_F(LinkTest, ReservedFlagTakesTheAcknowledgementAndDropsTheDatagram) {
  link.Send(OutBlock(10));
  link.Accept(InBlock(kLinkReserved | kLinkAck, 1, 11, 10));
  EXPECT_EQ(nullptr, link.Receive());
  EXPECT_EQ(0, link.unacked);
  EXPECT_EQ(1u, link.recvSeq);
  EXPECT_EQ(0, link.r.all + link.r.rp + link.r.ac);
  EXPECT_EQ(0, link.inQueue.count);
}

TEST_F(LinkTest, UrgentFrameIsReturnedAtOnceOutsideTheSequence) {
  for (uint32_t seq : {0u, 1u, 999u, 0x80000000u}) {
    link.Accept(InBlock(kLinkUrg | kLinkAck, seq, 1, 5));
    TContainer* block = link.Receive();
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(kUrgentMark, block->mark);
    EXPECT_EQ(17, block->used);
    TContainer::Free(block);
    EXPECT_EQ(1u, link.recvSeq);
    EXPECT_EQ(0, link.pendingAcks);  // urgent frames are not acknowledged
  }
  EXPECT_EQ(4, link.r.all);
}

TEST_F(LinkTest, FinClosesTheLinkAndFreesUnreadFrames) {
  // 1 and 11 reach readyQueue on the first walk; 31 waits early.
  link.Accept(InBlock(kLinkAck, 1, 1, 10));
  link.Accept(InBlock(kLinkAck, 11, 1, 10));
  link.Accept(InBlock(kLinkAck, 31, 1, 10));
  EXPECT_EQ(1u, Take(link.Receive()));
  net.sent.clear();  // the request for 21
  link.Accept(InBlock(kLinkAck, 21, 1, 10));
  link.Accept(InBlock(kLinkFin | kLinkAck, 31, 1, 0));
  // A frame already in readyQueue is returned first.
  EXPECT_EQ(11u, Take(link.Receive()));
  const int32_t pool = TContainer::PoolCount();
  try {
    link.Receive();
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_STREQ("Closed by remote", failure.what());
  }
  EXPECT_EQ(kLinkClosed, link.state);
  // 31 (early), 21 (moved to readyQueue on this walk) and the FIN itself.
  EXPECT_EQ(pool + 3, TContainer::PoolCount());
  EXPECT_EQ(nullptr, link.Receive());
  EXPECT_TRUE(net.sent.empty());  // no answer to a FIN
}

TEST_F(LinkTest, DatagramShorterThanAHeaderIsDroppedUnread) {
  for (int length : {0, 1, 11}) {
    TContainer* block = TContainer::Getbuf(12);
    std::vector<unsigned char> bytes(12, 0xFF);  // all flags if it were read
    block->Put(bytes.data(), length);
    link.Accept(block);
  }
  EXPECT_EQ(nullptr, link.Receive());
  EXPECT_EQ(0, link.inQueue.count);
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(0, link.r.all + link.r.ac + link.r.rp + link.r.hol);
}

TEST_F(LinkTest, StatisticsAreWrittenAndReset) {
  link.Send(OutBlock(10));  // s.all 1
  link.Send(OutBlock(10));  // s.all 2
  link.Repeat(1);           // s.psh 1
  link.pendingAcks = 1;
  link.Tick();  // s.ac 1
  link.Accept(InBlock(kLinkAck, 1, 1, 10));
  link.Accept(InBlock(kLinkAck, 1, 1, 10));  // duplicate: r.rp 1
  link.Accept(InBlock(kLinkAck, 1, 1, 0));   // r.ac 1
  EXPECT_EQ(1u, Take(link.Receive()));       // r.all 1
  char text[kLinkStatisticsSize];
  const std::string expected =
      "s: all=2 rp=0 ac=1 psh=1 ,r: all=1 rp=1 ac=1 hol=0";
  EXPECT_EQ(static_cast<int>(expected.size()),
            link.Statistics(text, sizeof text));
  EXPECT_EQ(expected, text);
  const std::string zero = "s: all=0 rp=0 ac=0 psh=0 ,r: all=0 rp=0 ac=0 hol=0";
  EXPECT_EQ(static_cast<int>(zero.size()), link.Statistics(text, sizeof text));
  EXPECT_EQ(zero, text);
}

TEST_F(LinkTest, StatisticsNeverWritePastTheGivenRoom) {
  link.s.all = -2147483647 - 1;
  link.s.rp = link.s.ac = link.s.psh = link.s.all;
  link.r.all = link.r.rp = link.r.ac = link.r.hol = link.s.all;
  char text[kLinkStatisticsSize + 8];
  std::memset(text, 'x', sizeof text);
  const int full = link.Statistics(text, kLinkStatisticsSize);
  EXPECT_LT(full, static_cast<int>(kLinkStatisticsSize));
  EXPECT_EQ(static_cast<size_t>(full), std::strlen(text));
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(9, link.Statistics(text, 10));
  EXPECT_STREQ("s: all=0 ", text);
  EXPECT_EQ('x', text[10]);
  EXPECT_EQ(0, link.Statistics(text, 0));
}

// The traces go to the process logger at level 5, and only when its level
// is 5 or more.
TEST_F(LinkTest, TracesAreWrittenOnlyAtLevelFive) {
  test::TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string file = folder / "link_log";
  Logger* before = ProcessLogger();
  char recent[Logger::kRecentTextSize];
  {
    Logger logger(kLogInfo, file.c_str(), 100000);
    SetProcessLogger(&logger);
    link.Send(OutBlock(10));
    link.SendControl(kLinkAck);
    logger.RecentLines(recent, sizeof recent, false);
    EXPECT_STREQ("", recent);

    logger.SetLevel(kLogDebug);
    link.Send(OutBlock(10));  // seq 11
    link.SendControl(kLinkAck);
    link.Tick();
    link.Tick();  // the oldest goes again
    link.Repeat(5);
    logger.RecentLines(recent, sizeof recent, false);
    SetProcessLogger(before);
  }
  const std::string text = recent;
  for (const char* trace :
       {"[debug]: I_send:11 \n", "[debug]: I_acks:1 \n",
        " I_Repeat_by_timeout(0 2)\n", "[debug]: I_send:1 \n",
        "[debug]: I_can't_repeat !!!!!!\n"})
    EXPECT_NE(std::string::npos, text.find(trace)) << trace << " in " << text;
}

// The receiving side's traces, each text as the log readers know it.
TEST_F(LinkTest, ReceivingTracesKeepTheirTexts) {
  test::TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string file = folder / "link_log";
  Logger* before = ProcessLogger();
  char recent[Logger::kRecentTextSize];
  std::string failure;
  {
    Logger logger(kLogDebug, file.c_str(), 100000);
    SetProcessLogger(&logger);
    link.Send(OutBlock(10));                    // seq 1
    link.Accept(InBlock(kLinkAck, 1, 11, 0));   // frees it
    link.Accept(InBlock(kLinkAck, 11, 1, 10));  // early: a hole at 1
    EXPECT_TRUE(ReceiveAll().empty());
    link.Accept(InBlock(kLinkAck, 1, 1, 10));  // fills it
    link.Accept(InBlock(kLinkAck, 1, 1, 10));  // and its duplicate
    link.Accept(InBlock(kLinkUrg | kLinkAck, 999, 1, 5));
    EXPECT_EQ(3u, ReceiveAll().size());
    link.Send(OutBlock(10));  // seq 11
    link.Accept(InBlock(kLinkAsk | kLinkAck, 11, 1, 0));
    EXPECT_TRUE(ReceiveAll().empty());
    link.Accept(InBlock(kLinkFin | kLinkAck, 21, 1, 0));
    try {
      link.Receive();
    } catch (const Failure& f) {
      failure = f.what();
    }
    logger.RecentLines(recent, sizeof recent, false);
    SetProcessLogger(before);
  }
  EXPECT_EQ("Closed by remote", failure);
  const std::string text = recent;
  for (const char* trace :
       {"[debug]: <HE_ACKS11> \n", "[debug]: L0 \n",
        "[debug]:  Del_Kvited_1 \n", "[debug]: <HOLE1> \n",
        "[debug]: I_aSk1 !!!! \n", "[debug]: <HIS_SEQ1>\n",
        "[debug]: <HIS_SEQ11>\n", "[debug]: <REPEATED1> \n", "[debug]: <URG>\n",
        "[debug]: <HE_AsKS11> \n", "[debug]: I_repeat !!!!!!\n",
        "[debug]: <He_fins>\n"})
    EXPECT_NE(std::string::npos, text.find(trace)) << trace << " in " << text;
}

// Random datagrams of any header and length: the walk must stay inside each
// datagram (the sanitizer build checks the reads), return only frames, end,
// and keep the queues consistent.
TEST(LinkBadInputTest, RandomDatagramsNeverBreakTheWalk) {
  std::mt19937 random(20261222);
  Capture net;
  Link link;
  link.SetSender(&Capture::Send, &net);
  link.Open(kSession);
  auto chainLength = [](const TContainerList& list) {
    int n = 0;
    const TContainer* last = nullptr;
    for (const TContainer* b = list.head; b && n < 100000; b = b->link) {
      last = b;
      ++n;
    }
    if (n) {
      EXPECT_EQ(list.tail, last);
    }
    return n;
  };
  int failures = 0;
  for (int round = 0; round < 20000; ++round) {
    if (link.sentQueue.count < 8) link.Send(OutBlock(random() % 40 + 1));
    const int batch = random() % 4 + 1;
    for (int i = 0; i < batch; ++i) {
      const int pick = random() % 10;
      int length;
      if (pick < 2)
        length = random() % 12;  // shorter than a header
      else if (pick < 9)
        length = 12 + random() % 40;
      else
        length = 300 + random() % 700;  // made-to-measure blocks
      std::vector<unsigned char> bytes(length);
      for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
      if (length >= 12) {
        // Mostly the link's own session and sequence numbers close to the
        // expected ones, so that the in-order paths are reached too.
        uint32_t word = (random() % 4 ? kSession : random()) | (random() % 32);
        uint32_t seq = random() % 3 ? link.recvSeq + random() % 64 - 16
                                    : static_cast<uint32_t>(random());
        uint32_t ack = random() % 2 ? link.sendSeq - random() % 64
                                    : static_cast<uint32_t>(random());
        WriteLe32(bytes.data(), word);
        WriteLe32(bytes.data() + 4, seq);
        WriteLe32(bytes.data() + 8, ack);
      }
      TContainer* block = TContainer::Getbuf(length);
      if (length) block->Put(bytes.data(), length);
      link.Accept(block);
    }
    try {
      const int limit = link.inQueue.count + link.readyQueue.count + 1;
      int taken = 0;
      while (TContainer* block = link.Receive()) {
        EXPECT_GT(block->used, kLinkHeaderSize);  // frames only
        EXPECT_TRUE(block->IsHeld());
        TContainer::Free(block);
        ASSERT_LE(++taken, limit) << "Receive does not end";
      }
      if (random() % 8 == 0) link.Tick();
      if (random() % 4 == 0) link.Poll();
    } catch (const Failure&) {
      ++failures;
      link.Close();
      link.Open(kSession);
    }
    ASSERT_EQ(link.unacked, link.sentQueue.count);
    ASSERT_EQ(link.inQueue.count, chainLength(link.inQueue));
    ASSERT_EQ(link.sentQueue.count, chainLength(link.sentQueue));
    ASSERT_EQ(0, link.readyQueue.count);
    ASSERT_GE(link.unacked, 0);
    if (net.sent.size() > 10000) net.sent.clear();
  }
  EXPECT_GT(failures, 0);  // FIN and the time-outs were reached as well
  link.Close();
}

}  // namespace
}  // namespace qv

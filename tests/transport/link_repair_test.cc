// The link's repair scheme, driven by a clock of the test's own: what each
// side sends, and when, over the same datagrams as the link by its rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/failure.h"
#include "transport/link.h"

namespace qv {
namespace {

constexpr uint32_t kSession = 0x5A5A5A40;
constexpr int kPayload = 100;

int64_t fakeNow = 0;
int64_t FakeClock() { return fakeNow; }

struct Sent {
  uint32_t flags;
  uint32_t seq;
  uint32_t ack;
  int length;
};

struct Capture {
  std::vector<Sent> sent;
  static int Send(void* context, Socket, uint32_t, uint16_t, const void* bytes,
                  int length) {
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    static_cast<Capture*>(context)->sent.push_back(
        Sent{ReadLe32(b) & kLinkFlagMask, ReadLe32(b + kLinkSeqOffset),
             ReadLe32(b + kLinkAckOffset), length});
    return length;
  }
  // The seqs asked for, each once (a request goes kAskCopies times).
  std::vector<uint32_t> Asked() const {
    std::vector<uint32_t> seqs;
    for (const Sent& d : sent)
      if ((d.flags & kLinkAsk) && (seqs.empty() || seqs.back() != d.seq))
        seqs.push_back(d.seq);
    return seqs;
  }
  int Requests() const {
    int n = 0;
    for (const Sent& d : sent) n += (d.flags & kLinkAsk) != 0;
    return n;
  }
  std::vector<uint32_t> DataSeqs() const {
    std::vector<uint32_t> seqs;
    for (const Sent& d : sent)
      if (d.length > kLinkHeaderSize) seqs.push_back(d.seq);
    return seqs;
  }
  int BareAcks() const {
    int n = 0;
    for (const Sent& d : sent)
      n += d.length == kLinkHeaderSize && d.flags == kLinkAck;
    return n;
  }
};

TContainer* InBlock(uint32_t flags, uint32_t seq, uint32_t ack, int payload) {
  std::vector<unsigned char> bytes(kLinkHeaderSize + payload, 0x3C);
  WriteLe32(bytes.data(), kSession | flags);
  WriteLe32(bytes.data() + kLinkSeqOffset, seq);
  WriteLe32(bytes.data() + kLinkAckOffset, ack);
  TContainer* block = TContainer::Getbuf(static_cast<int32_t>(bytes.size()));
  block->Put(bytes.data(), static_cast<int32_t>(bytes.size()));
  return block;
}

TContainer* OutBlock(int payload) {
  TContainer* block = TContainer::Getbuf(kLinkHeaderSize + payload);
  std::vector<unsigned char> bytes(kLinkHeaderSize + payload, 0xA5);
  block->Put(bytes.data(), static_cast<int32_t>(bytes.size()));
  return block;
}

// The seq of the k-th frame (0-based) of kPayload bytes each.
uint32_t SeqOf(int k) { return 1 + static_cast<uint32_t>(k * kPayload); }

class LinkRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeNow = 1000000;
    link.SetSender(&Capture::Send, &net);
    link.clock = &FakeClock;
    link.Open(kSession);
    link.repair.on = true;
  }
  void TearDown() override { link.Close(); }

  // The peer's data frames k (0-based), acknowledging `ack`.
  void Arrive(std::initializer_list<int> frames, uint32_t ack = 1) {
    for (int k : frames)
      link.Accept(InBlock(kLinkAck, SeqOf(k), ack, kPayload));
    Drain();
  }
  void Drain() {
    for (int i = 0; i < 1000; ++i) {
      TContainer* block = link.Receive();
      if (!block) break;
      taken.push_back(ReadLe32(block->Data() + kLinkSeqOffset));
      TContainer::Free(block);
    }
  }
  void At(int64_t micros) {
    fakeNow = 1000000 + micros;
    link.Poll();
  }
  void SendFrames(int n) {
    for (int i = 0; i < n; ++i) link.Send(OutBlock(kPayload));
  }
  void Ack(uint32_t ack) {
    link.Accept(InBlock(kLinkAck, 1, ack, 0));
    Drain();
  }

  Capture net;
  Link link;
  std::vector<uint32_t> taken;
};

TEST_F(LinkRepairTest, EveryHoleIsAskedAtOnceAndAgainWithBackOff) {
  // Frames 1, 3 and 6 are missing: three holes below the highest held.
  Arrive({0, 2, 4, 5, 7});
  EXPECT_EQ(taken, std::vector<uint32_t>{SeqOf(0)});
  const std::vector<uint32_t> holes = {SeqOf(1), SeqOf(3), SeqOf(6)};
  EXPECT_EQ(net.Asked(), holes);
  EXPECT_EQ(net.Requests(), 3 * kAskCopies);
  // Each request carries the acknowledgement of what was taken.
  for (const Sent& d : net.sent) EXPECT_EQ(d.ack, SeqOf(1));

  // Nothing again before the repair interval; then all three again; then
  // only after twice the interval.
  const int64_t interval = link.repair.interval;
  net.sent.clear();
  At(interval - 1);
  EXPECT_TRUE(net.Asked().empty());
  At(interval);
  EXPECT_EQ(net.Asked(), holes);
  net.sent.clear();
  At(interval + 2 * interval - 1);
  EXPECT_TRUE(net.Asked().empty());
  At(interval + 2 * interval);
  EXPECT_EQ(net.Asked(), holes);

  // A filled hole is no longer asked for; the frames behind it come out.
  Arrive({1});
  EXPECT_EQ(taken, (std::vector<uint32_t>{SeqOf(0), SeqOf(1), SeqOf(2)}));
  Arrive({3, 6});
  EXPECT_EQ(taken.size(), 8u);
  net.sent.clear();
  At(10 * kRepairCapUs);
  EXPECT_TRUE(net.Asked().empty());
  EXPECT_TRUE(link.repair.asks.empty());
}

TEST_F(LinkRepairTest, ConsecutiveLostFramesAreAskedOneAfterAnother) {
  // 1 and 2 lost: only the start of the gap is known.
  Arrive({0, 3});
  EXPECT_EQ(net.Asked(), std::vector<uint32_t>{SeqOf(1)});
  net.sent.clear();
  // The answer shows the next hole at once.
  Arrive({1});
  EXPECT_EQ(net.Asked(), std::vector<uint32_t>{SeqOf(2)});
}

TEST_F(LinkRepairTest, FramesTakenAreAcknowledgedPromptly) {
  Arrive({0});
  At(kPromptAckUs - 1);
  EXPECT_EQ(net.BareAcks(), 0);
  At(kPromptAckUs);
  ASSERT_EQ(net.BareAcks(), 1);
  EXPECT_EQ(net.sent.back().ack, SeqOf(1));
  At(10 * kPromptAckUs);  // owed once only
  EXPECT_EQ(net.BareAcks(), 1);

  // A duplicate: the peer missed our acknowledgement; answered on the next
  // pass without waiting.
  Arrive({0});
  At(10 * kPromptAckUs);
  EXPECT_EQ(net.BareAcks(), 2);
  // Four frames still bring the acknowledgement of the link's own rule.
  net.sent.clear();
  Arrive({1, 2, 3, 4});
  At(10 * kPromptAckUs);
  EXPECT_EQ(net.BareAcks(), 1);
}

TEST_F(LinkRepairTest, RoundTripSetsTheIntervalWithinItsBounds) {
  struct Case {
    int64_t rtt;
    int64_t interval;
  } cases[] = {
      {100, kRepairFloorUs},      // a loopback round trip: the floor
      {10000, 10000 + 4 * 5000},  // first sample: srtt + 4 * rtt / 2
      {600000, kRepairCapUs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rtt);
    link.Close();
    link.Open(kSession);
    link.repair.on = true;
    At(0);
    SendFrames(1);
    fakeNow += c.rtt;
    Ack(link.sendSeq);
    EXPECT_EQ(link.repair.samples, 1);
    EXPECT_EQ(link.repair.interval, c.interval);
  }
  // A repeated frame gives no sample; an answered request does.
  link.Close();
  link.Open(kSession);
  link.repair.on = true;
  SendFrames(1);
  link.Accept(InBlock(kLinkAsk | kLinkAck, SeqOf(0), 1, 0));
  Drain();
  Ack(link.sendSeq);
  EXPECT_EQ(link.repair.samples, 0);
  Arrive({1});
  fakeNow += 8000;
  Arrive({0});
  EXPECT_EQ(link.repair.samples, 1);
  EXPECT_EQ(link.repair.srtt, 8000);
}

TEST_F(LinkRepairTest,
       SenderRepeatsWithoutProgressBacksOffAndShrinksItsWindow) {
  SendFrames(6);
  const int64_t interval = link.repair.interval;
  net.sent.clear();
  At(interval - 1);
  EXPECT_TRUE(net.DataSeqs().empty());
  At(interval);
  // The oldest frames go again, at most a burst of them.
  EXPECT_EQ(net.DataSeqs(),
            (std::vector<uint32_t>{SeqOf(0), SeqOf(1), SeqOf(2), SeqOf(3)}));
  // One time-out is a loss like any other: the window stays.
  EXPECT_EQ(link.repair.window, kLinkWindow);
  net.sent.clear();
  At(interval + 2 * interval - 1);
  EXPECT_TRUE(net.DataSeqs().empty());
  At(interval + 2 * interval);
  EXPECT_EQ(net.DataSeqs().size(), 4u);
  // The second in a row: fewer frames in flight.
  EXPECT_EQ(link.repair.window, kLinkWindow / 2);
  EXPECT_FALSE(link.WindowOpen() && link.unacked >= kLinkWindow / 2);
  EXPECT_EQ(link.retries, 0);  // not counted toward the give-up

  // Progress ends the back-off and grows the window back.
  Ack(SeqOf(3));
  EXPECT_EQ(link.repair.backoff, 0);
  EXPECT_EQ(link.repair.window, kLinkWindow / 2 + 3);
  EXPECT_EQ(link.unacked, 3);
}

TEST_F(LinkRepairTest, PastTheCapOnlyTheTickScheduleRepeatsAndGivesUp) {
  link.repair.interval = kRepairFloorUs;  // a fast path: many doublings
  SendFrames(1);
  // Repair time-outs until the wait passes the cap.
  int64_t t = 0;
  for (int i = 0; i < 40 && link.NextRepairTime() != 0; ++i) {
    t = link.NextRepairTime() - 1000000;
    At(t);
  }
  EXPECT_EQ(link.NextRepairTime(), 0);
  const int64_t fast = link.repair.fastRepeats;
  EXPECT_GT(fast, 3);
  // The window never falls below its floor.
  EXPECT_EQ(link.repair.window, kLinkMinWindow);
  At(t + 10 * kRepairCapUs);
  EXPECT_EQ(link.repair.fastRepeats, fast);
  // The tick schedule still ends the link on its sixth time-out repeat.
  std::string failure;
  for (int tick = 0; tick < 40 && failure.empty(); ++tick) {
    try {
      link.Tick();
    } catch (const Failure& f) {
      failure = f.what();
    }
  }
  EXPECT_EQ(failure, "Timeout2 expired");
}

TEST_F(LinkRepairTest, NothingIsTakenThatCannotHaveBeenSent) {
  struct Case {
    bool repair;
    uint32_t acked;  // after an ack beyond what was sent
    bool farTaken;   // a frame beyond the window's reach stays held
  } cases[] = {
      {true, 0, false}, {false, 1000, true},  // the rules alone take both
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repair);
    link.Close();
    link.Open(kSession);
    link.repair.on = c.repair;
    link.Accept(InBlock(kLinkAck, 1, 1000, 0));
    Drain();
    EXPECT_EQ(link.ackedSeq, c.acked);
    link.Accept(InBlock(kLinkAck, 1 + kLinkWindowReach + 1, 1, kPayload));
    Drain();
    EXPECT_EQ(link.inQueue.First() != nullptr, c.farTaken);
  }
}

TEST_F(LinkRepairTest, NextRepairTimeNamesTheEarliestWork) {
  EXPECT_EQ(link.NextRepairTime(), 0);
  Arrive({0, 2});  // a hole asked for, a prompt acknowledgement owed
  EXPECT_EQ(link.NextRepairTime(), 1000000 + link.repair.interval);
  link.Accept(InBlock(kLinkAck, SeqOf(0), 1, kPayload));  // a duplicate
  Drain();
  EXPECT_EQ(link.NextRepairTime(), 1000000);
  link.repair.on = false;
  EXPECT_EQ(link.NextRepairTime(), 0);
  EXPECT_EQ(LinkWaitMs(0, 10), 10);
  EXPECT_EQ(LinkWaitMs(LinkMonotonicMicros() - 5, 10), 0);
  EXPECT_EQ(LinkWaitMs(LinkMonotonicMicros() + 60000000, 10), 10);
}

TEST(LinkRepairDefaultTest, SetDecidesForLinksOpenedLater) {
  const bool before = LinkRepairDefault();
  for (bool on : {false, true}) {
    SetLinkRepairDefault(on);
    Link link;
    link.Open(kSession);
    EXPECT_EQ(link.repair.on, on);
    link.Close();
  }
  SetLinkRepairDefault(before);
}

}  // namespace
}  // namespace qv

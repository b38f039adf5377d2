// The repair scheme of the link (see transport/link.h): the round-trip
// estimate, the receiver's requests and prompt acknowledgements, the
// sender's repeats on a repair time-out and its congestion window.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/logger.h"
#include "transport/link.h"

namespace qv {

namespace {

// -1 until decided; then 0 (off) or 1 (on).
std::atomic<int> repairDefault{-1};

// The doubling of a wait stops here; far beyond the cap.
constexpr int32_t kMaxBackoff = 20;

int64_t Backed(int64_t interval, int32_t backoff) {
  return interval << std::min(backoff, kMaxBackoff);
}

}  // namespace

int64_t LinkMonotonicMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool LinkRepairDefault() {
  int mode = repairDefault.load();
  if (mode < 0) {
    const char* value = std::getenv("QV_LINK_REPAIR");
    mode = value != nullptr && std::strcmp(value, "0") == 0 ? 0 : 1;
    int unset = -1;
    if (!repairDefault.compare_exchange_strong(unset, mode))
      mode = repairDefault.load();
  }
  return mode == 1;
}

void SetLinkRepairDefault(bool on) { repairDefault = on ? 1 : 0; }

int LinkWaitMs(int64_t due, int longestMs) {
  if (due == 0) return longestMs;
  const int64_t left = due - LinkMonotonicMicros();
  if (left <= 0) return 0;
  const int64_t ms = (left + 999) / 1000;
  return ms < longestMs ? static_cast<int>(ms) : longestMs;
}

void Link::RepairSample(int64_t rtt) {
  if (rtt < 1) rtt = 1;
  LinkRepairState& p = repair;
  if (p.samples == 0) {
    p.srtt = rtt;
    p.rttvar = rtt / 2;
  } else {
    const int64_t error = p.srtt > rtt ? p.srtt - rtt : rtt - p.srtt;
    p.rttvar = (3 * p.rttvar + error) / 4;
    p.srtt = (7 * p.srtt + rtt) / 8;
  }
  p.samples++;
  const int64_t interval =
      p.srtt + std::max(kRepairGranularityUs, 4 * p.rttvar);
  p.interval = std::clamp(interval, kRepairFloorUs, kRepairCapUs);
}

void Link::RepairNoteSend(uint32_t seq, int64_t now) {
  std::deque<LinkSent>& sent = repair.sent;
  for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
    if (it->seq == seq) {
      it->sends++;
      return;
    }
  }
  if (sent.empty()) {
    // The flight starts now: the wait for progress is counted from here.
    repair.lastProgress = now;
    repair.backoff = 0;
  }
  sent.push_back(LinkSent{seq, now, 1});
}

void Link::RepairNoteAcked(int64_t now) {
  std::deque<LinkSent>& sent = repair.sent;
  int32_t done = 0;
  int64_t rtt = -1;
  while (!sent.empty() && SeqAfter(ackedSeq, sent.front().seq)) {
    // Only a frame sent once tells how long the round trip took.
    if (sent.front().sends == 1) rtt = now - sent.front().sentAt;
    sent.pop_front();
    done++;
  }
  if (done == 0) return;
  if (rtt >= 0) RepairSample(rtt);
  repair.lastProgress = now;
  repair.backoff = 0;
  repair.window = std::min(kLinkWindow, repair.window + done);
}

void Link::RepairNoteData(uint32_t seq, int64_t now) {
  std::vector<LinkAsk>& asks = repair.asks;
  for (std::size_t i = 0; i < asks.size(); ++i) {
    if (asks[i].seq != seq) continue;
    // An answer to a request asked once is a round trip too.
    if (asks[i].tries == 1) RepairSample(now - asks[i].askedAt);
    asks.erase(asks.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

void Link::RepairAfterWalk(const ReceivePass& pass, int64_t now) {
  if (pendingAcks > 0) {
    // A duplicate means the peer did not see our acknowledgement: answer at
    // once.  Frames taken are acknowledged within kPromptAckUs.
    if (pass.duplicates > 0)
      repair.ackDue = now;
    else if (pass.taken > 0 && repair.ackDue == 0)
      repair.ackDue = now + kPromptAckUs;
  }
  if (inQueue.First() != nullptr || !repair.asks.empty()) AskForHoles(now);
}

void Link::AskForHoles(int64_t now) {
  // The early frames still waiting, as offsets from recvSeq.
  std::vector<std::pair<uint32_t, uint32_t>> early;
  for (TContainer* block = inQueue.First(); block; block = block->link) {
    if (block->used <= kLinkHeaderSize) continue;
    const Head head = Decode(block);
    if (!SeqAfter(head.seq, recvSeq)) continue;
    const uint32_t offset = head.seq - recvSeq;
    early.emplace_back(offset, offset + static_cast<uint32_t>(head.payload));
  }
  std::sort(early.begin(), early.end());
  std::vector<LinkAsk>& asks = repair.asks;
  std::vector<LinkAsk> open;
  open.reserve(asks.size() + 4);
  uint32_t expected = 0;
  for (const auto& frame : early) {
    if (frame.first > expected) {
      // A hole begins at `expected`: ask for it, or again when due.
      const uint32_t seq = recvSeq + expected;
      LinkAsk ask;
      bool known = false;
      for (const LinkAsk& a : asks)
        if (a.seq == seq) {
          ask = a;
          known = true;
          break;
        }
      if (!known || now >= ask.due) {
        if (!known) ask = LinkAsk{seq, now, 0, 0};
        ask.tries++;
        ask.due = now + std::min(Backed(repair.interval, ask.tries - 1),
                                 kRepairCapUs);
        // Each request goes twice: a request and its answer are each lost
        // as often as any datagram, and a hole left open stalls the
        // peer's window for a whole repair interval.
        for (int copy = 0; copy < kAskCopies; ++copy) {
          WriteLe32(header + kLinkSeqOffset, seq);
          SendControl(kLinkAsk);
          s.psh++;
          repair.asksSent++;
        }
      }
      open.push_back(ask);
    }
    if (frame.second > expected) expected = frame.second;
  }
  asks.swap(open);
}

int64_t Link::NextRepairTime() const {
  if (!repair.on || state != kLinkOpen) return 0;
  int64_t next = 0;
  auto take = [&next](int64_t t) {
    if (t != 0 && (next == 0 || t < next)) next = t;
  };
  if (repair.ackDue != 0 && pendingAcks > 0) take(repair.ackDue);
  for (const LinkAsk& ask : repair.asks) take(ask.due);
  if (unacked > 0) {
    const int64_t wait = Backed(repair.interval, repair.backoff);
    if (wait <= kRepairCapUs) take(repair.lastProgress + wait);
  }
  return next;
}

void Link::RepairService(int64_t now) {
  if (!repair.on || state != kLinkOpen) return;
  if (repair.ackDue != 0 && now >= repair.ackDue) {
    if (pendingAcks > 0) {
      SendControl(kLinkAck);
      s.ac++;
    }
    repair.ackDue = 0;
  }
  bool asksDue = false;
  for (const LinkAsk& ask : repair.asks)
    if (now >= ask.due) asksDue = true;
  if (asksDue) AskForHoles(now);
  if (unacked > 0 && sentQueue.First() != nullptr) {
    const int64_t wait = Backed(repair.interval, repair.backoff);
    // Past the cap the tick schedule alone repeats.
    if (wait <= kRepairCapUs && now >= repair.lastProgress + wait) {
      int32_t n = 0;
      for (TContainer* block = sentQueue.First(); block && n < kRepairBurst;
           block = block->link, ++n)
        Transmit(block);
      repair.fastRepeats += n;
      // A single time-out is a loss like any other; a second one in a row
      // without progress says the path is full: fewer frames in flight.
      if (repair.backoff > 0)
        repair.window = std::max(kLinkMinWindow, repair.window / 2);
      repair.backoff++;
      repair.lastProgress = now;
    }
  }
}

}  // namespace qv

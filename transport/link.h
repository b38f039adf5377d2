// The reliable link with one peer: an ordered, acknowledged stream of frames
// over UDP datagrams, with sequence numbers counted in payload bytes, a
// window of 64 frames, repeats by time-out and on request, keep-alives and a
// dead-peer time-out.  Embedded in every link owner (a node's server slot, a
// netserver abonent).  Single-threaded: one thread at a time per link (the
// node's poll thread or a caller under NodeLock; the server's main thread);
// the trace texts share one process-wide buffer under the same rule.
#ifndef QV_TRANSPORT_LINK_H
#define QV_TRANSPORT_LINK_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "message/tcontainer.h"
#include "transport/link_format.h"
#include "transport/sockets.h"

namespace qv {

// Where a link hands its finished datagrams: sends `length` bytes to
// address:port (both network order) through `socket` and returns what the
// socket layer returns (bytes sent, or -1).  The link ignores the result: a
// lost send is made good by the repeat on time-out.  The default (a null
// function) is Sockets_Send; tests put a fake network here.
using LinkSendFunction = int (*)(void* context, Socket socket, uint32_t address,
                                 uint16_t port, const void* bytes, int length);

// The clock of the repair timing: microseconds from any fixed start.  The
// default (a null clock) is the system's monotonic clock; tests put their
// own here to drive the timing without sleeping.
using LinkClock = int64_t (*)();
int64_t LinkMonotonicMicros();

// Whether links opened from now on use the repair scheme (the default) or
// keep to the link's rules alone.  Until set, the environment variable
// QV_LINK_REPAIR decides: "0" turns the scheme off.  Any thread.
bool LinkRepairDefault();
// Milliseconds from now (LinkMonotonicMicros) until `due`, rounded up and
// held within 0..longestMs; longestMs when due is 0 (nothing due).
int LinkWaitMs(int64_t due, int longestMs);
void SetLinkRepairDefault(bool on);

// The repair scheme: what each side chooses to send and when, over the same
// datagrams.  Every rule of the link stays in force beneath it.
//  - A round-trip estimate (smoothed as in RFC 6298, from frames sent once
//    and from answered requests) gives the repair interval, between
//    kRepairFloorUs and kRepairCapUs.
//  - The receiver asks for every hole below the highest frame it holds at
//    once, asks again for one still open after the interval (doubling it
//    each time), and acknowledges frames taken within kPromptAckUs.
//  - The sender repeats its oldest unacknowledged frames when an interval
//    passes without progress, doubling the wait, until it passes the cap;
//    those repeats do not count toward "Timeout2 expired".  Each such
//    time-out halves the congestion window; progress grows it back to 64.
//  - An acknowledgement beyond what was sent, and a data datagram beyond
//    what the whole window could reach, are ignored.
constexpr int64_t kRepairFloorUs = 2000;
constexpr int64_t kRepairCapUs = 1000000;
constexpr int64_t kRepairInitialUs = 100000;  // before the first sample
constexpr int64_t kRepairGranularityUs = 1000;
constexpr int64_t kPromptAckUs = 1000;
// Copies of each request for a hole (each answered with one repeat).
constexpr int kAskCopies = 2;
// Frames repeated at once on a repair time-out.
constexpr int32_t kRepairBurst = 4;
// The furthest ahead of the expected seq that a data frame can begin: the
// whole window of the largest frames.
constexpr uint32_t kLinkWindowReach =
    static_cast<uint32_t>(kLinkWindow) * (kMaxDatagram - kLinkHeaderSize);
// The congestion window never falls below this.
constexpr int32_t kLinkMinWindow = 4;

// A data frame in flight: when it was first sent and how often.
struct LinkSent {
  uint32_t seq = 0;
  int64_t sentAt = 0;
  int32_t sends = 0;
};
// A request for a hole at `seq`: when first asked, when due again.
struct LinkAsk {
  uint32_t seq = 0;
  int64_t askedAt = 0;
  int64_t due = 0;
  int32_t tries = 0;
};

struct LinkRepairState {
  bool on = true;
  int64_t srtt = 0;  // smoothed round trip, microseconds; 0: no sample
  int64_t rttvar = 0;
  int64_t interval = kRepairInitialUs;  // the repair interval
  // Sender.
  std::deque<LinkSent> sent;  // one per frame of sentQueue, same order
  int64_t lastProgress = 0;   // the last progress or repair time-out
  int32_t backoff = 0;        // repair time-outs since progress
  int32_t window = 64;        // congestion window (frames)
  // Receiver.
  std::vector<LinkAsk> asks;  // open requests, one per hole
  int64_t ackDue = 0;         // a prompt acknowledgement is due; 0: none
  // Counts for tests and benchmarks.
  int64_t samples = 0;
  int64_t fastRepeats = 0;
  int64_t asksSent = 0;
};

// Room for the text of Link::Statistics: the two fixed parts (49 characters)
// and eight counts of at most 11 characters each, and the NUL.
constexpr std::size_t kLinkStatisticsSize = 160;

struct Link {
  uint16_t state = kLinkFresh;  // kLinkFresh, -Connecting, -Open, -Closed
  uint16_t rflags = 0;          // kHoleSeen, kHoleAsked
  int32_t pendingAcks = 0;      // frames taken from the peer since we last sent
  uint32_t sendSeq = 0;         // seq of the next data frame
  uint32_t ackedSeq = 0;        // highest acknowledgement from the peer
  uint32_t recvSeq = 0;         // seq of the next frame expected from the peer
  uint32_t holeSeq = 0;         // recvSeq at which the current hole was seen
  int32_t idleTicks = 0;        // ticks since the peer's last ACK or ASK
  int32_t quietTicks = 0;  // ticks without a send, while nothing is unacked
  struct {
    int32_t all = 0;  // frames moved to readyQueue (in order or urgent)
    int32_t rp = 0;   // duplicates dropped
    int32_t ac = 0;   // datagrams without payload
    int32_t hol = 0;  // holes seen
  } r;
  struct {
    int32_t all = 0;  // frames handed to the link
    int32_t rp = 0;   // repeats by time-out
    int32_t ac = 0;   // acknowledgements sent on their own
    int32_t psh = 0;  // repeats on request or count, requests for repeats
  } s;
  int32_t retries = 0;     // time-out repeats since something was acknowledged
  int32_t unacked = 0;     // frames in sentQueue
  uint16_t port = 0;       // the peer's UDP port, network order (owner sets)
  uint32_t address = 0;    // the peer's IPv4 address, network order (owner)
  uint32_t bytesIn = 0;    // bytes received: datagram length + 20 each
  uint32_t bytesOut = 0;   // bytes sent: length + 20 each (32 for control)
  Socket socket = 0;       // the socket this link sends through (owner sets)
  TContainerList inQueue;  // datagrams received, not yet sorted
  TContainerList sentQueue;   // data frames sent, not acknowledged, oldest 1st
  TContainerList readyQueue;  // frames in order, waiting to be taken
  // The header template: word 0 (flags and session word), seq, ack.
  unsigned char header[kLinkHeaderSize] = {};
  // Where datagrams go (null: Sockets_Send) and its context.
  LinkSendFunction sendFunction = nullptr;
  void* sendContext = nullptr;
  // The clock of the repair timing (null: LinkMonotonicMicros).
  LinkClock clock = nullptr;
  // The repair scheme's state; `repair.on` is set from LinkRepairDefault()
  // by Open (tests may change it after).
  LinkRepairState repair;

  Link() = default;
  // A link owns the blocks of its queues: never copied.
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  // No destructor frees the queues: owners live as long as the process and
  // may be in use by the poll thread while the process ends.  Close() frees
  // them.

  // Replaces where datagrams go (tests; null restores Sockets_Send).
  void SetSender(LinkSendFunction function, void* context) {
    sendFunction = function;
    sendContext = context;
  }

  // The session word of the link: header word 0 without its flag bits.
  uint32_t SessionWord() const;

  // state = connecting; header word 0 = `word` with its low 5 bits cleared.
  void SetConnecting(uint32_t word);
  // Resets the counters, sequence numbers and statistics and opens the link
  // with the session word `word` (low 5 bits cleared).  The queues are left
  // as they are (empty after Close or construction).
  void Open(uint32_t word);
  bool IsOpen() const { return state == kLinkOpen; }
  bool IsConnecting() const { return state == kLinkConnecting; }
  // True while fewer than kLinkWindow frames are unacknowledged (with the
  // repair scheme, fewer than the congestion window).
  bool WindowOpen() const {
    return unacked < (repair.on && repair.window < kLinkWindow ? repair.window
                                                               : kLinkWindow);
  }

  // The time on the link's clock, microseconds.
  int64_t Now() const { return clock ? clock() : LinkMonotonicMicros(); }
  // The earliest time at which the repair scheme has work on this link
  // (a prompt acknowledgement, a request or a repeat), or 0 for none.
  int64_t NextRepairTime() const;
  // Does the repair work that is due at `now` (Poll and Tick call it).
  void RepairService(int64_t now);

  // Sends one block taken from the owner's outgoing queue (its frame
  // already scrambled, the first 12 bytes reserved for the header).
  // Returns -4, and leaves the block the caller's, when the link is not
  // open.  Otherwise the link takes the block: an urgent one (mark has
  // kUrgentMark) is sent once and freed; a data frame is stamped with the
  // next seq, kept in sentQueue until acknowledged, and sent.  Returns the
  // block's used.  A block too short to hold a header, or whose datagram
  // would exceed kMaxDatagram, is freed unsent (used is returned; the
  // over-long case is logged at level 2).  Pool failures are raised.
  int32_t Send(TContainer* block);

  // Sends the 12-byte control datagram with `flags` | ACK (ACK: 8, ASK: 12,
  // FIN: 9).  Unless the flags hold ASK, seq is sendSeq; for ASK the caller
  // has put the asked seq into the template.
  void SendControl(uint32_t flags);

  // Sends (again) a frame of sentQueue with ACK alone and the current
  // recvSeq as its ack.  A null block is traced and ignored.
  void Transmit(TContainer* block);

  // Frees the frames of sentQueue whose seq is before ackedSeq.
  void DropAcked();

  // Sends again the frame of sentQueue whose seq is `seq`, if kept.
  void Repeat(uint32_t seq);

  // On a pass that is not a tick: acknowledges when kLinkAckCount frames
  // were taken, riding on a repeat of the oldest unacked frame if any.
  void Poll();

  // The once-a-second work: dead-peer and repeat time-outs, keep-alive,
  // pending acknowledgement.  Raises "Timeout expired" or "Timeout2
  // expired"; the owner then closes the link.
  void Tick();

  // Frees every queued block and sets state closed; a fresh link stays
  // fresh.
  void Close();

  // Sends FIN when open, then Close().
  void Finish();

  // Takes a held block holding one received datagram into inQueue; counts
  // its length + 20 in bytesIn.  The link owns the block from now on.
  void Accept(TContainer* block);

  // The next frame in order as a held block (header still in its first 12
  // bytes, the frame scrambled behind it), or null when none is ready.  The
  // caller owns and frees the block.  An urgent frame comes back with mark
  // kUrgentMark.  Raises "Closed by remote" (after closing the link, every
  // unread frame freed) when the peer sent FIN.  Call it until it returns
  // null.
  TContainer* Receive();

  // The handlers of Receive, one per kind of datagram, over the datagram's
  // decoded head.
  struct Head {
    uint32_t word = 0;    // word 0: flags and session word
    uint32_t seq = 0;     // word 1
    uint32_t ack = 0;     // word 2
    int32_t payload = 0;  // bytes behind the header
  };
  // What one walk of inQueue gathers for the work after it.
  struct ReceivePass {
    bool peerActive = false;  // a datagram carried ACK or ASK
    bool newAck = false;      // ackedSeq moved forward
    int32_t taken = 0;        // frames to be acknowledged
    int32_t duplicates = 0;   // frames that came again
  };
  static Head Decode(TContainer* block);
  // ACK: takes the acknowledgement (the flag is cleared in the block).
  void OnAcknowledgement(TContainer* block, Head& head, ReceivePass& pass);
  // ASK: repeats the frame asked for (the flag is cleared in the block).
  void OnRequest(TContainer* block, Head& head, ReceivePass& pass);
  // FIN: closes the link and raises "Closed by remote".
  [[noreturn]] void OnFinish(const Head& head);
  // Urgent, in order, early, duplicate: the data datagrams.  The block of
  // an urgent or in-order one has been taken out of inQueue and is moved to
  // readyQueue; an early one stays; a duplicate is freed by the caller.
  void OnUrgent(TContainer* block);
  void OnInOrder(TContainer* block, const Head& head, ReceivePass& pass);
  void OnEarly();
  void OnDuplicate(const Head& head, ReceivePass& pass);
  // After the walk: the request for the hole, if one is owed.
  void AskForHole();
  // The repair scheme's parts.
  void RepairNoteSend(uint32_t seq, int64_t now);
  void RepairNoteAcked(int64_t now);
  void RepairSample(int64_t rtt);
  void RepairNoteData(uint32_t seq, int64_t now);
  void RepairAfterWalk(const ReceivePass& pass, int64_t now);
  void AskForHoles(int64_t now);

  // Writes "s: all=%d rp=%d ac=%d psh=%d ,r: all=%d rp=%d ac=%d hol=%d"
  // into text (at most size bytes with the NUL; kLinkStatisticsSize is
  // always enough), sets the eight statistics to 0 and returns the number
  // of characters written (0 when size is 0).
  int Statistics(char* text, std::size_t size);
};

}  // namespace qv

#endif  // QV_TRANSPORT_LINK_H

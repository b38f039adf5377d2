#include "transport/link.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/failure.h"
#include "foundation/logger.h"

namespace qv {

namespace {

// Level from which the link builds its trace texts.
constexpr int kTraceLevel = kLogDebug;
// One process-wide buffer for the trace texts: the longest is a fixed word
// and one or two numbers, well within this.
constexpr std::size_t kTraceTextSize = 128;
char traceText[kTraceTextSize];

bool TraceOn() { return Logger::GetLevel(ProcessLogger()) >= kTraceLevel; }

// Formats a trace text and logs it at level 5.  Callers test TraceOn()
// first, so that nothing is formatted on the ordinary path.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(traceText, sizeof traceText, format, args);
  va_end(args);
  Logger::Log(kTraceLevel, "%s", traceText);
}

unsigned char* Bytes(TContainer* block) {
  return reinterpret_cast<unsigned char*>(block->Data());
}

uint32_t FrameSeq(TContainer* block) {
  return ReadLe32(Bytes(block) + kLinkSeqOffset);
}

// Replaces the flag bits of a header word 0, keeping the session word.
void SetFlags(unsigned char* header, uint32_t flags) {
  const uint32_t word = ReadLe32(header + kLinkWordOffset);
  WriteLe32(header + kLinkWordOffset,
            LinkSessionBits(word) | (flags & kLinkFlagMask));
}

void SendBytes(Link& link, const void* bytes, int length) {
  if (link.sendFunction)
    link.sendFunction(link.sendContext, link.socket, link.address, link.port,
                      bytes, length);
  else
    Sockets_Send(link.socket, link.address, link.port, bytes, length);
}

}  // namespace

uint32_t Link::SessionWord() const {
  return LinkSessionBits(ReadLe32(header + kLinkWordOffset));
}

void Link::SetConnecting(uint32_t word) {
  state = kLinkConnecting;
  WriteLe32(header + kLinkWordOffset, LinkSessionBits(word));
}

void Link::Open(uint32_t word) {
  WriteLe32(header + kLinkWordOffset, LinkSessionBits(word));
  sendSeq = 1;
  recvSeq = 1;
  ackedSeq = 0;
  idleTicks = 0;
  // A link opened again after a close must not start with the old
  // session's keep-alive count or owe it an acknowledgement.
  quietTicks = 0;
  pendingAcks = 0;
  holeSeq = 0;
  unacked = 0;
  retries = 0;
  rflags = 0;
  bytesIn = 0;
  bytesOut = 0;
  r.all = r.rp = r.ac = r.hol = 0;
  s.all = s.rp = s.ac = s.psh = 0;
  repair = LinkRepairState();
  repair.on = LinkRepairDefault();
  state = kLinkOpen;
}

int32_t Link::Send(TContainer* block) {
  if (state != kLinkOpen) return -4;
  const int32_t used = block->used;
  if (used < kLinkHeaderSize || used > kMaxDatagram) {
    // The block left the owner's queue and nothing would keep it: free it
    // rather than lose it.  An over-long frame could never be received
    // whole, so repeating it would only end in "Timeout2 expired".
    if (used > kMaxDatagram)
      Logger::Log(kLogError, "Link: frame of %d bytes not sent",
                  static_cast<int>(used));
    TContainer::Free(block);
    return used;
  }
  unsigned char* bytes = Bytes(block);
  if (block->mark & kUrgentMark) {
    WriteLe32(header + kLinkAckOffset, recvSeq);
    SetFlags(header, kLinkUrg | kLinkAck);
    std::memcpy(bytes, header, kLinkHeaderSize);
    SendBytes(*this, bytes, used);
    bytesOut += static_cast<uint32_t>(used) + kLinkDatagramOverhead;
    TContainer::Free(block);
    s.all++;
    return used;
  }
  WriteLe32(header + kLinkSeqOffset, sendSeq);
  std::memcpy(bytes, header, kLinkHeaderSize);
  block->mark = 0;  // from now on its tick count
  sentQueue.Put(block);
  unacked++;
  sendSeq += static_cast<uint32_t>(used - kLinkHeaderSize);
  Transmit(block);
  s.all++;
  return used;
}

void Link::Transmit(TContainer* block) {
  if (!block) {
    f_printf(stderr, "send_copy: pack=0! ");
    return;
  }
  unsigned char* bytes = Bytes(block);
  // Every sending, first or repeated, carries a fresh acknowledgement.
  SetFlags(bytes, kLinkAck);
  WriteLe32(bytes + kLinkAckOffset, recvSeq);
  if (TraceOn()) Trace("I_send:%u ", FrameSeq(block));
  SendBytes(*this, bytes, block->used);
  bytesOut += static_cast<uint32_t>(block->used) + kLinkDatagramOverhead;
  quietTicks = 0;
  pendingAcks = 0;
  if (repair.on) {
    repair.ackDue = 0;
    RepairNoteSend(FrameSeq(block), Now());
  }
}

void Link::SendControl(uint32_t flags) {
  if (!(flags & kLinkAsk)) WriteLe32(header + kLinkSeqOffset, sendSeq);
  SetFlags(header, flags | kLinkAck);
  WriteLe32(header + kLinkAckOffset, recvSeq);
  if (TraceOn()) Trace("I_acks:%u ", recvSeq);
  SendBytes(*this, header, kLinkHeaderSize);
  bytesOut += kLinkHeaderSize + kLinkControlOverhead;
  quietTicks = 0;
  pendingAcks = 0;
  repair.ackDue = 0;
}

void Link::DropAcked() {
  if (repair.on) RepairNoteAcked(Now());
  TContainer* previous = nullptr;
  TContainer* block = sentQueue.head;
  while (block) {
    TContainer* next = block->link;
    const uint32_t seq = FrameSeq(block);
    if (SeqAfter(ackedSeq, seq)) {
      if (TraceOn()) Trace(" Del_Kvited_%u ", seq);
      TContainer::Free(sentQueue.Unlink(previous, block));
      unacked--;
      retries = 0;
    } else {
      previous = block;
    }
    block = next;
  }
}

void Link::Repeat(uint32_t seq) {
  for (TContainer* block = sentQueue.head; block; block = block->link) {
    if (FrameSeq(block) == seq) {
      Transmit(block);
      s.psh++;
      if (TraceOn()) Trace("I_repeat !!!!!!");
      return;
    }
  }
  if (TraceOn()) Trace("I_can't_repeat !!!!!!");
}

void Link::Poll() {
  if (pendingAcks >= kLinkAckCount) {
    if (TContainer* oldest = sentQueue.First()) {
      // The repeat carries the acknowledgement and may fill a hole at the
      // peer at the same time.
      Transmit(oldest);
      s.psh++;
      if (TraceOn()) Trace("I_repeat !!!!!!");
    } else {
      SendControl(kLinkAck);
      s.ac++;
    }
  }
  if (repair.on) RepairService(Now());
}

void Link::Tick() {
  if (++idleTicks >= kLinkDeadPeer) throw Failure("Timeout expired");
  if (TContainer* oldest = sentQueue.First()) {
    // Only the oldest frame is timed; the others wait behind it.
    oldest->mark++;
    if (static_cast<int64_t>(oldest->mark) >= retries + kLinkFirstRepeat) {
      if (TraceOn())
        Logger::Log(kLogInfo, " I_Repeat_by_timeout(%d %d)", retries,
                    static_cast<int>(oldest->mark));
      if (++retries >= kLinkRepeatLimit) throw Failure("Timeout2 expired");
      oldest->mark = 0;
      Transmit(oldest);
      s.rp++;
    }
  } else if (++quietTicks >= kLinkKeepAlive) {
    SendControl(kLinkAck);  // keep-alive, not counted in s.ac
  }
  if (pendingAcks != 0) {
    SendControl(kLinkAck);
    s.ac++;
  }
  if (repair.on) RepairService(Now());
}

void Link::Close() {
  if (state == kLinkFresh) return;
  inQueue.Clear();
  sentQueue.Clear();
  readyQueue.Clear();
  repair.sent.clear();
  repair.asks.clear();
  repair.ackDue = 0;
  state = kLinkClosed;
}

void Link::Finish() {
  if (state == kLinkOpen) SendControl(kLinkFin);
  Close();
}

void Link::Accept(TContainer* block) {
  inQueue.Put(block);
  bytesIn += static_cast<uint32_t>(block->used) + kLinkDatagramOverhead;
}

Link::Head Link::Decode(TContainer* block) {
  const unsigned char* bytes = Bytes(block);
  Head head;
  head.word = ReadLe32(bytes + kLinkWordOffset);
  head.seq = ReadLe32(bytes + kLinkSeqOffset);
  head.ack = ReadLe32(bytes + kLinkAckOffset);
  head.payload = block->used - kLinkHeaderSize;
  return head;
}

void Link::OnAcknowledgement(TContainer* block, Head& head, ReceivePass& pass) {
  // Cleared so that a block held back for later is not counted again.
  head.word &= ~kLinkAck;
  WriteLe32(Bytes(block) + kLinkWordOffset, head.word);
  // With the repair scheme nothing beyond what this side has sent can have
  // been acknowledged: such a datagram is no sign of the peer either.
  if (repair.on && SeqAfter(head.ack, sendSeq)) return;
  pass.peerActive = true;
  if (TraceOn()) Trace("<HE_ACKS%u> ", head.ack);
  if (SeqAfter(head.ack, ackedSeq)) {
    ackedSeq = head.ack;
    pass.newAck = true;
  }
}

void Link::OnRequest(TContainer* block, Head& head, ReceivePass& pass) {
  pass.peerActive = true;
  if (TraceOn()) Trace("<HE_AsKS%u> ", head.seq);
  Repeat(head.seq);
  head.word &= ~kLinkAsk;
  WriteLe32(Bytes(block) + kLinkWordOffset, head.word);
}

void Link::OnFinish(const Head& head) {
  if (TraceOn()) Trace("<He_fins>");
  if (head.seq == recvSeq) DropAcked();
  Close();  // frees the block and everything unread
  throw Failure("Closed by remote");
}

void Link::OnUrgent(TContainer* block) {
  if (TraceOn()) Trace("<URG>");
  block->mark = kUrgentMark;
  readyQueue.Put(block);
  r.all++;
}

void Link::OnInOrder(TContainer* block, const Head& head, ReceivePass& pass) {
  pass.taken++;
  if (TraceOn()) Trace("<HIS_SEQ%u>", recvSeq);
  rflags = 0;  // a hole, if any, is filled
  recvSeq += static_cast<uint32_t>(head.payload);
  readyQueue.Put(block);
  r.all++;
}

void Link::OnEarly() {
  // It stays in inQueue and is looked at again on a later walk.
  if (!(rflags & kHoleSeen)) {
    holeSeq = recvSeq;
    rflags |= kHoleSeen;
    if (TraceOn()) Trace("<HOLE%u> ", recvSeq);
    r.hol++;
  }
}

void Link::OnDuplicate(const Head& head, ReceivePass& pass) {
  pass.duplicates++;
  r.rp++;
  if (TraceOn()) Trace("<REPEATED%u> ", head.seq);
  pass.taken++;  // acknowledged again, so the peer stops repeating it
}

void Link::AskForHole() {
  // One request per hole; a lost request is made good by the peer's repeat
  // on time-out.
  if ((rflags & kHoleSeen) && !(rflags & kHoleAsked)) {
    rflags |= kHoleAsked;
    WriteLe32(header + kLinkSeqOffset, holeSeq);
    SendControl(kLinkAsk);
    if (TraceOn()) Trace("I_aSk%u !!!! ", holeSeq);
    s.psh++;
  }
}

TContainer* Link::Receive() {
  if (TContainer* ready = readyQueue.Get()) return ready;

  ReceivePass pass;
  const int64_t now = repair.on ? Now() : 0;
  TContainer* previous = nullptr;
  TContainer* block = inQueue.head;
  while (block) {
    TContainer* next = block->link;
    // The owners drop datagrams shorter than a header; one that got here
    // anyway has no header to read.
    if (block->used < kLinkHeaderSize) {
      TContainer::Free(inQueue.Unlink(previous, block));
      block = next;
      continue;
    }
    Head head = Decode(block);
    if (head.word & kLinkAck) OnAcknowledgement(block, head, pass);
    if (head.word & kLinkReserved) {
      TContainer::Free(inQueue.Unlink(previous, block));
    } else {
      if (head.word & kLinkAsk) OnRequest(block, head, pass);
      if (head.word & kLinkFin) OnFinish(head);
      if (head.payload < 1) {
        r.ac++;
        if (TraceOn()) Trace("L0 ");
        TContainer::Free(inQueue.Unlink(previous, block));
      } else if (head.word & kLinkUrg) {
        OnUrgent(inQueue.Unlink(previous, block));
      } else if (repair.on && SeqAfter(head.seq, recvSeq) &&
                 head.seq - recvSeq > kLinkWindowReach) {
        // Further ahead than the whole window could reach: not from the
        // peer's sequence.
        TContainer::Free(inQueue.Unlink(previous, block));
      } else if (head.seq == recvSeq) {
        if (repair.on) RepairNoteData(head.seq, now);
        OnInOrder(inQueue.Unlink(previous, block), head, pass);
      } else if (SeqAfter(head.seq, recvSeq)) {
        if (repair.on) RepairNoteData(head.seq, now);
        OnEarly();
        previous = block;
      } else {
        OnDuplicate(head, pass);
        TContainer::Free(inQueue.Unlink(previous, block));
      }
    }
    block = next;
  }

  if (!repair.on) AskForHole();
  if (pass.newAck) DropAcked();
  pendingAcks += pass.taken;
  if (pass.peerActive) idleTicks = 0;
  if (repair.on) RepairAfterWalk(pass, now);
  return readyQueue.Get();
}

int Link::Statistics(char* text, std::size_t size) {
  int written = 0;
  if (text && size > 0) {
    written = std::snprintf(
        text, size,
        "s: all=%d rp=%d ac=%d psh=%d ,r: all=%d rp=%d ac=%d hol=%d", s.all,
        s.rp, s.ac, s.psh, r.all, r.rp, r.ac, r.hol);
    if (written < 0) {
      text[0] = 0;
      written = 0;
    } else if (static_cast<std::size_t>(written) >= size) {
      written = static_cast<int>(size - 1);
    }
  }
  r.all = r.rp = r.ac = r.hol = 0;
  s.all = s.rp = s.ac = s.psh = 0;
  return written;
}

}  // namespace qv

// The wire format and the timing constants of the reliable link: the 12-byte
// clear datagram header, its flags, the window and the tick counts.  Shared
// by the sending and the receiving half of the link (transport/link.cc) and
// by the owners that read a datagram's session word before they hand it on.
// Constants and pure helpers only: usable from any thread.
#ifndef QV_TRANSPORT_LINK_FORMAT_H
#define QV_TRANSPORT_LINK_FORMAT_H

#include <cstdint>

#include "foundation/wire.h"

namespace qv {

// Datagram header: kLinkHeaderSize bytes, three little-endian 32-bit words
// in clear, the scrambled frame after them.
// Word 0: bits 0..4 the flags, bits 5..31 the session word of the link.
constexpr int kLinkWordOffset = 0;
// Word 1: data: seq of the first payload byte; ASK: the seq asked for;
// other control datagrams: the sender's sendSeq; urgent: no meaning.
constexpr int kLinkSeqOffset = 4;
// Word 2: the sender's recvSeq, in every datagram.
constexpr int kLinkAckOffset = 8;

// Flag bits of word 0.
constexpr uint32_t kLinkFlagMask = 0x1F;  // the five low bits of word 0
constexpr uint32_t kLinkFin = 1;          // the sender closes the link
constexpr uint32_t kLinkReserved = 2;     // acknowledgement taken, then dropped
constexpr uint32_t kLinkAsk = 4;   // repeat the frame whose seq is word 1
constexpr uint32_t kLinkAck = 8;   // word 2 is valid (always set)
constexpr uint32_t kLinkUrg = 16;  // outside the sequence, never repeated

// The session word bits of a header word 0.
inline uint32_t LinkSessionBits(uint32_t word) { return word & ~kLinkFlagMask; }

// Link states (Link::state).
constexpr uint16_t kLinkFresh = 0;
constexpr uint16_t kLinkConnecting = 2;
constexpr uint16_t kLinkOpen = 3;
constexpr uint16_t kLinkClosed = 4;

// Link::rflags bits.
constexpr uint16_t kHoleSeen = 1;   // a hole in the peer's sequence was seen
constexpr uint16_t kHoleAsked = 2;  // the request for it has been sent

// Frames taken from the owner's outgoing queue only while fewer than this
// many are unacknowledged.
constexpr int32_t kLinkWindow = 64;
// On a pass that is not a tick an acknowledgement goes out at this count of
// frames taken from the peer.
constexpr int32_t kLinkAckCount = 4;
// The oldest unacknowledged frame is sent again after retries + this many
// ticks.
constexpr int32_t kLinkFirstRepeat = 2;
// The link fails with "Timeout2 expired" when retries reaches this.
constexpr int32_t kLinkRepeatLimit = 6;
// A keep-alive acknowledgement after this many ticks without anything sent
// while nothing awaits acknowledgement.
constexpr int32_t kLinkKeepAlive = 7;
// The link fails with "Timeout expired" after this many ticks without a
// datagram carrying ACK or ASK from the peer.
constexpr int32_t kLinkDeadPeer = 30;

// Each datagram counts its length plus this many bytes (the IP and UDP
// headers) in bytesIn and bytesOut; a control datagram counts
// kLinkHeaderSize + kLinkControlOverhead.
constexpr uint32_t kLinkDatagramOverhead = 20;
constexpr uint32_t kLinkControlOverhead = 20;

// True when a comes after b in the 32-bit sequence space: (a - b) mod 2^32
// in 1 .. 2^31 - 1, or exactly 2^31 with a numerically below b.
inline bool SeqAfter(uint32_t a, uint32_t b) {
  const uint32_t d = a - b;
  if (d == 0x80000000u) return a < b;
  return d != 0 && d < 0x80000000u;
}

}  // namespace qv

#endif  // QV_TRANSPORT_LINK_FORMAT_H

// The values that both ends and every layer share, each defined here once,
// and the little-endian word access that every datagram and frame uses.
// Constants and pure helpers only: usable from any thread.
#ifndef QV_FOUNDATION_WIRE_H
#define QV_FOUNDATION_WIRE_H

#include <cstdint>

#include "qvnode.h"

namespace qv {

// The link's datagram header: three little-endian words in clear.  Every
// queued frame keeps this much room in front of it for the header.
constexpr int32_t kLinkHeaderSize = 12;
// The first bytes of a drop notice's text and of a refusal reason that
// travel complemented.
constexpr int kComplementedBytes = 80;
// Split messages travel in pieces of this many data bytes ...
constexpr int kPieceSize = 1280;
// ... and a receiver takes piece numbers (low 31 bits) up to this one.
constexpr uint32_t kMaxPieces = 30;
// The longest text a split message can carry.
constexpr int kMaxSplitBytes = static_cast<int>(kMaxPieces) * kPieceSize;
// A report buffer of this many bytes always suffices (QV_REPORT_SIZE).
constexpr int32_t kReportSize = QV_REPORT_SIZE;
// The netserver's UDP port unless set.
constexpr uint16_t kDefaultServerPort = 1117;
// Version text sent by both ends as "version %s".
constexpr char kVersionText[] = "0.47 Oct 14 2013 15:09:26";

// Little-endian words, byte by byte.  The caller has checked that the bytes
// are there.
inline uint32_t ReadLe32(const void* at) {
  const unsigned char* b = static_cast<const unsigned char*>(at);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
         uint32_t(b[3]) << 24;
}
inline void WriteLe32(void* at, uint32_t value) {
  unsigned char* b = static_cast<unsigned char*>(at);
  b[0] = static_cast<unsigned char>(value);
  b[1] = static_cast<unsigned char>(value >> 8);
  b[2] = static_cast<unsigned char>(value >> 16);
  b[3] = static_cast<unsigned char>(value >> 24);
}
inline uint16_t ReadLe16(const void* at) {
  const unsigned char* b = static_cast<const unsigned char*>(at);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}
inline void WriteLe16(void* at, uint16_t value) {
  unsigned char* b = static_cast<unsigned char*>(at);
  b[0] = static_cast<unsigned char>(value);
  b[1] = static_cast<unsigned char>(value >> 8);
}

}  // namespace qv

#endif  // QV_FOUNDATION_WIRE_H

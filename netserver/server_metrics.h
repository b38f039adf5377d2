// The netserver's counters for its metrics page: logins, datagrams and
// bytes, frames routed and dropped, link repeats and time-outs.  One record,
// a field of NetServerState, bumped where the event happens and read by
// the metrics text (netserver/metrics_text.h); the gauges (sessions, queue
// lengths) are read from the live records instead.  A new counter is a new
// field here and a new row in the metrics text.  Single-threaded: the
// server program's loop.
#ifndef QV_NETSERVER_SERVER_METRICS_H
#define QV_NETSERVER_SERVER_METRICS_H

#include <cstdint>

namespace qv {

// Why a login was refused; the label of each is in kLoginRefusalLabels.
enum LoginRefusal {
  kRefusedUnknownHost,       // the login is not in the registry
  kRefusedWrongPassword,     // the login datagram's sum does not match
  kRefusedAddressDenied,     // not from an address the entry allows
  kRefusedAlreadyConnected,  // the login has a live session
  kLoginRefusalCount,
};
constexpr const char* kLoginRefusalLabels[kLoginRefusalCount] = {
    "unknown_host", "wrong_password", "address_denied", "already_connected"};

// Why a frame a node sent reached nobody; labels in kFrameDropLabels.
enum FrameDrop {
  kDroppedMalformed,   // not a frame the parser takes
  kDroppedNoRight,     // a workstation without the right the frame needs
  kDroppedNoReceiver,  // no connected record took it
  kFrameDropCount,
};
constexpr const char* kFrameDropLabels[kFrameDropCount] = {
    "malformed", "no_right", "no_receiver"};

struct ServerMetrics {
  uint64_t loginsAccepted = 0;                      // sessions opened
  uint64_t loginsRefused[kLoginRefusalCount] = {};  // every refusal, also
                                                    // the ones not reported
  uint64_t datagramsIn = 0;   // datagrams taken from the server's socket
  uint64_t bytesIn = 0;       // their bytes (UDP payload)
  uint64_t datagramsOut = 0;  // datagrams the server sent
  uint64_t bytesOut = 0;      // their bytes (UDP payload)
  uint64_t framesRouted = 0;  // frames queued for a receiver (one per
                              // receiver of a broadcast)
  uint64_t framesDropped[kFrameDropCount] = {};
  uint64_t repeatsOfEnded = 0;  // time-out repeats of the sessions already
                                // ended (the live ones are added when read)
  uint64_t linkTimeouts = 0;    // sessions ended by their link's time-out
};

}  // namespace qv

#endif  // QV_NETSERVER_SERVER_METRICS_H

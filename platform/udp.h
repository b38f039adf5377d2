// Non-blocking IPv4 UDP sockets and the wait for readable sockets (and a
// wake signal).  Used by the socket layer of the transport and by the loops
// that wait for work; nothing else touches the OS sockets.  A port provides:
// open, bind, send, receive (with the sender), close and a wait on several
// sockets and a wake signal with a time-out.  Thread rule: the functions
// keep no state of their own; one socket is used from one thread at a time.
#ifndef QV_PLATFORM_UDP_H
#define QV_PLATFORM_UDP_H

#include <cstdint>

namespace qv {

class WakeSignal;

// A socket handle: a positive number for an open socket, kNoUdpSocket else.
using UdpSocket = int;
constexpr UdpSocket kNoUdpSocket = -1;

// Results of UdpReceiveFrom other than a length.
constexpr int kUdpNothingWaiting = -1;  // non-blocking socket, queue empty
constexpr int kUdpFailed = -2;          // any other error (UdpLastError)

// Opens an IPv4 datagram socket in non-blocking mode.  Returns kNoUdpSocket
// on failure.  The caller owns the socket and closes it with UdpClose.
UdpSocket UdpOpen();

// Binds to address:port, both in network byte order (address 0 is every
// local address, port 0 lets the system choose).  False on failure.
bool UdpBind(UdpSocket socket, uint32_t address, uint16_t port);

// The local port of a bound socket in network byte order, or 0 when it
// cannot be read.
uint16_t UdpLocalPort(UdpSocket socket);

// Sends `length` bytes as one datagram to address:port (network order).
// Returns the number of bytes sent, or -1 on any error.
int UdpSendTo(UdpSocket socket, const void* bytes, int length, uint32_t address,
              uint16_t port);

// Takes one waiting datagram into `buffer` (room for `capacity` bytes) and
// stores the sender's address and port (network order) when the pointers
// are not null.  Returns the datagram's length (0 for an empty datagram),
// kUdpNothingWaiting when none is queued, kUdpFailed on an error.  A
// datagram longer than `capacity` is consumed and reported as kUdpFailed,
// never handed on cut.  Never waits.
int UdpReceiveFrom(UdpSocket socket, void* buffer, int capacity,
                   uint32_t* address, uint16_t* port);

// Asks for receive and send buffers of `bytes` each (beyond the system's
// ordinary limit where the process may), then stores what the system
// granted in *receive and *send (either may be null).  False when the
// socket refuses the request or cannot tell.
bool UdpSetBuffers(UdpSocket socket, int bytes, int* receive, int* send);
// The receive and send buffer sizes the system reports for the socket.
bool UdpGetBuffers(UdpSocket socket, int* receive, int* send);

// Closes the socket; a kNoUdpSocket or 0 handle is ignored.
void UdpClose(UdpSocket socket);

// The system error number of the last failed call on this thread (0 none).
int UdpLastError();

// The system's text for an error number as UdpLastError gives it ("Address
// already in use"); never null.  Valid until the next call on any thread.
const char* UdpErrorText(int error);

// Waits at most `timeoutMs` milliseconds (0 polls, negative waits without
// end) until one of the `count` sockets is readable.  When `readable` is not
// null, readable[i] tells for sockets[i].  Returns the number of readable
// sockets, 0 on time-out, -1 on an error.  Sockets that are kNoUdpSocket
// are skipped.
int UdpWaitReadable(const UdpSocket* sockets, int count, int timeoutMs,
                    bool* readable);

// As above, and the wait also ends when `wake` (not null, see
// platform/wake_signal.h) is raised; *woken (when not null) tells whether it
// was.  The signal is left raised: its waiter drains it.  Returns the number
// of readable sockets plus one for a raised signal, 0 on time-out, -1 on an
// error.  Unlike the form above, a socket that is not open (closed behind
// the caller's back) is an error (UdpLastError EBADF) rather than a wait that
// returns at once with nothing readable, so that a loop over a stale list
// does not spin.  Sockets that are kNoUdpSocket or 0 are skipped.
int UdpWaitReadable(const UdpSocket* sockets, int count, const WakeSignal* wake,
                    int timeoutMs, bool* readable, bool* woken);

// The same for one socket: true when it became readable within the time.
bool UdpWaitReadable(UdpSocket socket, int timeoutMs);

}  // namespace qv

#endif  // QV_PLATFORM_UDP_H

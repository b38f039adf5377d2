// The UDP endpoint: non-blocking IPv4 datagram sockets, the received
// datagram record, name resolution, the process-wide byte counters, the
// debug value and the trace helper f_printf.  Used by the link, the node
// library, the netserver and the settings readers.
// Not thread-safe: all state here is process-wide and unguarded; callers use
// it from one thread at a time (the node's poll thread or under its lock,
// the server program's single thread).
#ifndef QV_TRANSPORT_SOCKETS_H
#define QV_TRANSPORT_SOCKETS_H

#include <cstdint>
#include <cstdio>

namespace qv {

// A socket as handed out here: a positive number, or -1 for none opened.
// A value of 0 means "not open" in the callers' records.
using Socket = int;

// Largest datagram taken by one receive (the link sizes its frames by it).
constexpr int kMaxDatagram = 32768;
// Spare bytes after the data, so that a parser may end a text in place.
constexpr int kDatagramSpare = 2;

// One received datagram and where it came from.  Addresses and ports are in
// network byte order.  Each receiving loop owns one and passes it down; a
// receive into it overwrites it.
struct Datagram {
  uint32_t address = 0;  // sender's IPv4 address
  uint16_t port = 0;     // sender's UDP port
  int32_t length = 0;    // result of the last receive: bytes, or <= 0 for none
  uint8_t data[kMaxDatagram + kDatagramSpare];
};

// Process-wide byte counters: each datagram adds its length + 20.
extern uint32_t SocketsBytesSent;
extern uint32_t SocketsBytesReceived;
// Returns sent << 32 | received and sets both counters back to 0.
uint64_t Sockets_TakeCounters();

// Debug value (QVSetDebug, the command line -D, the settings key "debug").
// 7 traces datagrams here, 8 traces a receive on socket 0.
extern int DebugMode;
constexpr int kDebugDatagrams = 7;
constexpr int kDebugZeroSocket = 8;

// Prepares the socket layer; called before every socket is made.  Ends the
// process with status 1 when the layer cannot be started.
void Sockets_Startup();

// A non-blocking UDP socket on an ephemeral port, or -1.  Remembered as the
// node's client socket that CloseSockets closes (the last one opened).
Socket Sockets_OpenClient();

// A non-blocking UDP socket bound to `port` (host order; 0 lets the system
// choose) on all local addresses, or -1 (traced as "bind cod=%d\n").  Test
// the result against -1.  Remembered as the server socket.
Socket Sockets_OpenServer(uint16_t port);

// Like Sockets_OpenServer, for a further port of the server (the secure
// one): not remembered, so its owner closes it with Sockets_CloseBound.
Socket Sockets_OpenBound(uint16_t port);
void Sockets_CloseBound(Socket socket);

// The local port (host order) a socket is bound to, or 0 when unknown.
uint16_t Sockets_LocalPort(Socket socket);

// Sends `length` bytes as one datagram to address:port (both network
// order).  Returns the bytes sent, or -1 on any error (nothing counted).
int Sockets_Send(Socket socket, uint32_t address, uint16_t port,
                 const void* bytes, int length);

// Takes one waiting datagram into `into`.  Returns its length (also kept in
// into.length), or 0 or less when none is waiting (also for socket 0, which
// returns 0); the sender is set only for a datagram taken.  Never waits.
int Sockets_Receive(Socket socket, Datagram& into);
// The same into `capacity` bytes at `bytes`, for datagrams longer than a
// Datagram holds (a secure port's records); the sender goes to `address`
// and `port` (network order).
int Sockets_Receive(Socket socket, uint8_t* bytes, int capacity,
                    uint32_t* address, uint16_t* port);

// The address (network order) in dotted decimal, in a process-wide buffer
// that the next call overwrites.
const char* Sockets_AddrText(uint32_t address);

// Formats into one process-wide buffer of kPrintfBufferSize bytes and writes
// the text to the process logger at " [info]", or, without a logger, to
// `stream` as it stands.  A text of kPrintfBufferSize characters or more is
// replaced by kPrintfOverflowText.  `stream` null means stderr.
constexpr int kPrintfBufferSize = 2048;
// "Мал буфер f_printf()" in code page 1251.
extern const char kPrintfOverflowText[];
void f_printf(std::FILE* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes " --- Stopped ---" at " [info]" and closes the server socket and
// the last client socket, each when open, setting them to 0.  The exported
// Sockets_Close calls this.
void CloseSockets();

// The receive and send buffers asked for each socket opened here (bytes;
// 0 leaves the system's default).  The settings key "socket_buffer" sets
// it for the server program.
constexpr int kDefaultSocketBuffer = 4 * 1024 * 1024;
void Sockets_SetBufferRequest(int bytes);
int Sockets_BufferRequest();
// What the system granted a socket: receive and send buffer sizes as it
// reports them; false when it cannot tell.
bool Sockets_Buffers(Socket socket, int* receive, int* send);

// For tests: the sockets that CloseSockets would close (0 when none).
Socket Sockets_ServerSocket();
Socket Sockets_ClientSocket();

}  // namespace qv

#endif  // QV_TRANSPORT_SOCKETS_H

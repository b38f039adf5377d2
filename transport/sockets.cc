/*
 * Opens, uses and closes UDP sockets on top of the platform's Udp functions, keeping byte totals
 * and optional traces on the way. The open calls apply the buffer request in force at that moment,
 * so it has to be set before a socket is opened. Sends and receives go through one function each,
 * where successful traffic is counted and the debug value decides what is traced. Traces pass
 * through f_printf, which prefers the process logger and falls back to a stream.
 */
#include "transport/sockets.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "foundation/logger.h"
#include "platform/net_address.h"
#include "platform/udp.h"

namespace qv {

// Unsigned 32-bit totals: they wrap modulo 2^32 if they are not taken often enough.
uint32_t SocketsBytesSent = 0;
uint32_t SocketsBytesReceived = 0;
int DebugMode = 0;

// The two words of the message, "\xcc\xe0\xeb \xe1\xf3\xf4\xe5\xf0", in code
// page 1251: the log readers of the installation expect those bytes.
const char kPrintfOverflowText[] =
    "\xcc\xe0\xeb \xe1\xf3\xf4\xe5\xf0 f_printf()";

namespace {

// Each datagram is counted with this many bytes of IP and UDP headers.
constexpr uint32_t kHeaderBytes = 20;
// Datagrams of up to this many bytes (acknowledgements) are not traced.
constexpr int kUntracedLength = 50;

std::atomic<int> bufferRequest{kDefaultSocketBuffer};

// Asks for the large buffers, when asked to.
void GrowBuffers(UdpSocket socket) {
  const int bytes = bufferRequest.load();
  // The outcome is not examined, so opening succeeds whatever sizes are granted; Sockets_Buffers
  // reads the actual ones.
  if (bytes > 0) UdpSetBuffers(socket, bytes, nullptr, nullptr);
}

Socket serverSocket = 0;
Socket clientSocket = 0;
char printfBuffer[kPrintfBufferSize];
char addressText[kAddressTextSize];

// Writes a finished text to the process logger at " [info]"; false when
// there is no logger.
bool LogInfo(const char* text) {
  Logger* logger = ProcessLogger();
  if (logger == nullptr) return false;
  logger->Write(text, kLogInfo);
  return true;
}

}  // namespace

uint64_t Sockets_TakeCounters() {
  // The cast must come before the shift, since shifting a 32-bit value by 32 is undefined. With 1
  // sent and 2 received the result is 0x0000000100000002.
  uint64_t both =
      static_cast<uint64_t>(SocketsBytesSent) << 32 | SocketsBytesReceived;
  SocketsBytesSent = 0;
  SocketsBytesReceived = 0;
  return both;
}

// The socket layer of this platform needs no start-up; the call stays so
// that every open goes through the same steps.
void Sockets_Startup() {}

Socket Sockets_OpenClient() {
  Sockets_Startup();
  UdpSocket socket = UdpOpen();
  if (socket <= 0) return -1;
  GrowBuffers(socket);
  clientSocket = socket;
  return socket;
}

Socket Sockets_OpenBound(uint16_t port) {
  Sockets_Startup();
  UdpSocket socket = UdpOpen();
  if (socket <= 0) return -1;
  if (!UdpBind(socket, 0, HostToNet16(port))) {
    f_printf(stderr, "bind cod=%d\n", -1);
    // The descriptor is not yet known to any caller, so it has to be closed here or it would leak.
    UdpClose(socket);
    return -1;
  }
  GrowBuffers(socket);
  return socket;
}

void Sockets_CloseBound(Socket socket) {
  if (socket > 0) UdpClose(socket);
}

Socket Sockets_OpenServer(uint16_t port) {
  Socket socket = Sockets_OpenBound(port);
  // A failed open leaves the previously remembered server socket in place.
  if (socket != -1) serverSocket = socket;
  return socket;
}

uint16_t Sockets_LocalPort(Socket socket) {
  if (socket <= 0) return 0;
  return NetToHost16(UdpLocalPort(socket));
}

int Sockets_Send(Socket socket, uint32_t address, uint16_t port,
                 const void* bytes, int length) {
  // Starting at -1 lets rejected arguments share the path of a failed send, including its trace.
  int result = -1;
  if (socket > 0 && bytes != nullptr && length >= 0)
    result = UdpSendTo(socket, bytes, length, address, port);
  if (result < 0) result = -1;
  // A 100-byte datagram adds 120; an empty one that was sent returns 0 and adds nothing.
  if (result > 0)
    SocketsBytesSent += static_cast<uint32_t>(result) + kHeaderBytes;
  if (DebugMode == kDebugDatagrams &&
      (result > kUntracedLength || result <= 0)) {
    // A local buffer keeps the trace from overwriting the text last returned by Sockets_AddrText.
    char text[kAddressTextSize];
    f_printf(stderr, "Send Adr= %s:%d %d %d\n", FormatAddress(address, text),
             NetToHost16(port), length, result);
  }
  return result;
}

int Sockets_Receive(Socket socket, Datagram& into) {
  uint32_t address = 0;
  uint16_t port = 0;
  // The capacity is kMaxDatagram, not the size of the array, so the spare bytes behind the data
  // stay free.
  int result =
      Sockets_Receive(socket, into.data, kMaxDatagram, &address, &port);
  into.length = result;
  if (result > 0) {
    into.address = address;
    into.port = port;
  }
  return result;
}

int Sockets_Receive(Socket socket, uint8_t* bytes, int capacity,
                    uint32_t* senderAddress, uint16_t* senderPort) {
  if (socket == 0) {
    if (DebugMode == kDebugZeroSocket) f_printf(stderr, "Receive: socket=0\n");
    return 0;
  }
  // Received into locals first, so the caller's sender fields change only when a datagram was
  // taken.
  uint32_t address = 0;
  uint16_t port = 0;
  int result = UdpReceiveFrom(socket, bytes, capacity, &address, &port);
  if (result > 0) {
    if (DebugMode == kDebugDatagrams) {
      char text[kAddressTextSize];
      f_printf(stderr, "Rece Frame %s:%u len=%d\n",
               FormatAddress(address, text),
               static_cast<unsigned>(NetToHost16(port)), result);
    }
    *senderAddress = address;
    *senderPort = port;
    SocketsBytesReceived += static_cast<uint32_t>(result) + kHeaderBytes;
  }
  return result;
}

const char* Sockets_AddrText(uint32_t address) {
  return FormatAddress(address, addressText);
}

void f_printf(std::FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(printfBuffer, sizeof printfBuffer, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text needs without its terminator: 2047 still fits,
  // 2048 is replaced, and a negative value means formatting failed.
  if (n < 0 || n >= kPrintfBufferSize)
    std::snprintf(printfBuffer, sizeof printfBuffer, "%s", kPrintfOverflowText);
  if (LogInfo(printfBuffer)) return;
  std::fputs(printfBuffer, stream != nullptr ? stream : stderr);
}

void CloseSockets() {
  LogInfo(" --- Stopped ---");
  if (serverSocket > 0) UdpClose(serverSocket);
  // Zeroing makes a repeated call skip the close; a descriptor number closed twice could by then
  // belong to another socket.
  serverSocket = 0;
  if (clientSocket > 0) UdpClose(clientSocket);
  clientSocket = 0;
}

void Sockets_SetBufferRequest(int bytes) {
  bufferRequest = bytes > 0 ? bytes : 0;
}
int Sockets_BufferRequest() { return bufferRequest.load(); }

bool Sockets_Buffers(Socket socket, int* receive, int* send) {
  return UdpGetBuffers(socket, receive, send);
}

Socket Sockets_ServerSocket() { return serverSocket; }
Socket Sockets_ClientSocket() { return clientSocket; }

}  // namespace qv

#include "transport/sockets.h"

#include <cstdarg>
#include <cstring>

namespace qv {

RecvFrameRecord RecvFrame;
uint32_t SocketsBytesSent = 0;
uint32_t SocketsBytesReceived = 0;
int DebugMode = 0;

// "\xcc\xe0\xeb \xe1\xf3\xf4\xe5\xf0" is the two words of the message in
// code page 1251; the text is kept in those bytes as the log readers expect.
const char kPrintfOverflowText[] =
    "\xcc\xe0\xeb \xe1\xf3\xf4\xe5\xf0 f_printf()";

namespace {

Socket serverSocket = 0;
Socket clientSocket = 0;
char printfBuffer[kPrintfBufferSize];

}  // namespace

uint64_t Sockets_TakeCounters() {
  uint64_t both =
      static_cast<uint64_t>(SocketsBytesSent) << 32 | SocketsBytesReceived;
  SocketsBytesSent = 0;
  SocketsBytesReceived = 0;
  return both;
}

void Sockets_Startup() {}

Socket Sockets_OpenClient() { return -1; }

Socket Sockets_OpenServer(uint16_t) { return -1; }

uint16_t Sockets_LocalPort(Socket) { return 0; }

int Sockets_Send(Socket, uint32_t, uint16_t, const void*, int) { return -1; }

int Sockets_Receive(Socket) { return 0; }

uint32_t Sockets_Resolve(const char*) { return 0xFFFFFFFFu; }

const char* Sockets_AddrText(uint32_t) { return "0.0.0.0"; }

void f_printf(std::FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(printfBuffer, sizeof printfBuffer, format, args);
  va_end(args);
  if (n < 0 || n >= kPrintfBufferSize)
    std::snprintf(printfBuffer, sizeof printfBuffer, "%s", kPrintfOverflowText);
  std::fputs(printfBuffer, stream ? stream : stderr);
}

void CloseSockets() {
  serverSocket = 0;
  clientSocket = 0;
}

Socket Sockets_ServerSocket() { return serverSocket; }
Socket Sockets_ClientSocket() { return clientSocket; }

}  // namespace qv

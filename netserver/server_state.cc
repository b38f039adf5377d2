#include "netserver/server_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/logger.h"
#include "message/control_message.h"
#include "netserver/server_pass.h"
#include "platform/random.h"
#include "platform/time.h"
#include "platform/udp.h"

namespace qv {

NetServerState& NetServer() {
  static NetServerState state;
  return state;
}

void ResetNetServerForTests() {
  NetServerState& s = NetServer();
  // The associations go first, quietly: their records are about to go.
  s.securePort.reset();
  s.registry.DeleteAll();
  s = NetServerState();
}

void SetServerName(const char* name) {
  NetServerState& s = NetServer();
  std::snprintf(s.serverName, sizeof s.serverName, "%s", name ? name : "");
}

const char* ServerSourceName() {
  // ServerName (at most 14 characters) and the colon.
  static char source[kNetServerNameSize + 1];
  std::snprintf(source, sizeof source, "%s:", NetServer().serverName);
  return source;
}

bool ServerOpen(uint16_t port) {
  NetServerState& s = NetServer();
  if (port != 0) s.port = port;
  s.now = CurrentTime();
  s.startTime = s.now;
  SeedRandom(static_cast<uint32_t>(s.now));
  uint32_t r1 = static_cast<uint32_t>(RandomValue());
  uint32_t r2 = static_cast<uint32_t>(RandomValue());
  s.messageCounter = r1 ^ (r2 << 16);
  s.socket = Sockets_OpenServer(s.port);
  if (s.socket != -1) {
    Logger::Log(kLogInfo, "Bind on port: %u", static_cast<unsigned>(s.port));
    int receive = 0, send = 0;
    if (Sockets_BufferRequest() > 0 &&
        Sockets_Buffers(s.socket, &receive, &send))
      Logger::Log(kLogInfo,
                  "Socket buffers: receive %d, send %d bytes (asked %d)",
                  receive, send, Sockets_BufferRequest());
    return true;
  }
  // The system's reason tells a port in use from one this user may not
  // bind; the text operators know stays the line's start.
  Logger::Log(kLogError, "Can't bind on port: %u: %s",
              static_cast<unsigned>(s.port), UdpErrorText(UdpLastError()));
  return false;
}

int ServerSend(void*, Socket socket, uint32_t address, uint16_t port,
               const void* bytes, int length) {
  const int sent = Sockets_Send(socket, address, port, bytes, length);
  if (sent > 0) {
    ServerMetrics& m = NetServer().metrics;
    ++m.datagramsOut;
    m.bytesOut += static_cast<uint64_t>(sent);
  }
  return sent;
}

void CloseSession(Abonent& record) {
  NetServerState& s = NetServer();
  Logger::Log(kLogInfo, "Closing: %s", record.login.c_str());
  // "detach" with the full name as it was; the node may never have had one.
  std::string text = std::string(kDetachWord) + " " + record.fullName;
  for (int i = 0; i < s.connected.Capacity(); ++i) {
    Abonent* other = s.connected.At(i);
    if (other == nullptr || other == &record) continue;
    SendControl(*other, text.c_str(), static_cast<int>(text.size()));
  }
  s.connected.Remove(&record);
  s.broadcast.Remove(&record);
  record.outQueue.Clear();
  record.link.Finish();
  if (record.secure != nullptr) {
    // The association stays until the node closes it, a new handshake
    // replaces it or it idles out; this session no longer uses it.
    record.secure = nullptr;
    record.link.SetSender(nullptr, nullptr);
  }
  // The live sessions' repeats are summed when the metrics are read; an
  // ended one's stay in the total.
  s.metrics.repeatsOfEnded += static_cast<uint64_t>(record.link.s.rp);
  record.loginTime = s.now;
  record.retryCounter = kRetryStart;
  record.attached = 0;
  record.slowConsumer = false;
  record.attachedName.clear();
  record.fullName.clear();
}

int CloseEverySession() {
  NetServerState& s = NetServer();
  int ended = 0;
  for (int i = 0; i < s.connected.Capacity(); ++i) {
    Abonent* r = s.connected.At(i);
    if (r == nullptr) continue;
    // The "detach" texts this queues for the others are dropped when their
    // own turn comes: nobody is left to read them.
    CloseSession(*r);
    ++ended;
  }
  return ended;
}

}  // namespace qv

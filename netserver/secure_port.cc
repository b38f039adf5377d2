/*
 * Runs the DTLS port beside the plain one. SecurePass feeds received datagrams to the DtlsPort,
 * which calls back here for keys, refusals, decrypted data and ended associations. Decrypted data
 * goes to DispatchDatagram together with its association, and a login admitted that way is tied to
 * it by BindSecureChannel. The socket, the port object and the port number live in the server
 * state and are set and cleared together.
 */
#include "netserver/secure_port.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/logger.h"
#include "netserver/abonent.h"
#include "netserver/login_check.h"
#include "netserver/server_pass.h"
#include "netserver/server_state.h"
#include "transport/dtls_format.h"
#include "transport/dtls_port.h"
#include "transport/sockets.h"

namespace qv {

namespace {

// The datagram a link sends after its association ended would otherwise go
// in clear: it goes nowhere.
int Discard(void*, Socket, uint32_t, uint16_t, const void*, int length) {
  return length;
}

// The derived key is cached with the password it came from, so a changed password forces a new
// derivation at the next handshake. The cache is marked only after success; a failed derivation is
// tried again.
bool FindKey(void*, const char* identity, uint8_t key[kDtlsKeySize]) {
  Abonent* record = NetServer().registry.Find(identity);
  if (record == nullptr) return false;
  if (!record->dtlsKeyMade || record->dtlsKeyPassword != record->password) {
    if (!DeriveDtlsKey(record->login.c_str(), record->password.c_str(),
                       record->dtlsKey))
      return false;
    record->dtlsKeyPassword = record->password;
    record->dtlsKeyMade = true;
  }
  std::memcpy(key, record->dtlsKey, kDtlsKeySize);
  return true;
}

// A handshake refused for a reason the server knows is told as a refused
// login is, in clear, since no association exists to carry it.
void Refused(void*, const DtlsSession& session) {
  NetServerState& s = NetServer();
  const DtlsPeer& peer = session.Peer();
  char from[16];
  std::snprintf(from, sizeof from, "%s", Sockets_AddrText(peer.address));
  char reason[kLoginReasonSize];
  const Abonent* record = s.registry.Find(session.Identity());
  std::snprintf(reason, sizeof reason, "%s: %s on: %s",
                session.WrongKey() && record != nullptr ? "Wrong password"
                                                        : "Unknown host",
                session.Identity(), from);
  RefuseLogin(record, reason, peer.address, peer.port, s.secureSocket, nullptr);
}

// The buffer is overwritten by the next delivery, so nothing may keep a pointer into it after
// DispatchDatagram returns.
void Deliver(void*, DtlsSession* session, const uint8_t* bytes, int length) {
  // One heap buffer for the life of the process (a Datagram is 32 KB).
  static Datagram* datagram = new Datagram;
  if (length > kMaxDatagram) return;
  datagram->address = session->Peer().address;
  datagram->port = session->Peer().port;
  datagram->length = length;
  std::memcpy(datagram->data, bytes, static_cast<std::size_t>(length));
  DispatchDatagram(*datagram, session);
}

void Ended(void*, DtlsSession* session) {
  NetServerState& s = NetServer();
  for (int i = 0; i < s.connected.Capacity(); ++i) {
    Abonent* r = s.connected.At(i);
    if (r == nullptr || r->secure != session) continue;
    // The sender is replaced before the close, so that anything the link still sends cannot reach
    // the ending association through the old pointer.
    r->link.SetSender(Discard, nullptr);
    CloseSession(*r);
  }
}

}  // namespace

bool SecureOpen(uint16_t port) {
  NetServerState& s = NetServer();
  // Closing first lets a second call move or reopen the port without leaving the old socket bound.
  // If the bind then fails, the port stays off.
  SecureClose();
  s.secureSocket = Sockets_OpenBound(port);
  if (s.secureSocket == -1) {
    Logger::Log(kLogError, "Can't bind on DTLS port: %u",
                static_cast<unsigned>(port));
    return false;
  }
  DtlsPortEvents events;
  events.findKey = FindKey;
  events.refused = Refused;
  events.deliver = Deliver;
  events.ended = Ended;
  s.securePort = std::make_unique<DtlsPort>(s.secureSocket, events);
  s.securePortNumber = port;
  Logger::Log(kLogInfo, "DTLS on port: %u", static_cast<unsigned>(port));
  return true;
}

void SecureClose() {
  NetServerState& s = NetServer();
  // The associations end while the port object and socket still exist, since ending them may need
  // both. With nothing open, each step is skipped or harmless.
  if (s.securePort != nullptr) s.securePort->EndAll();
  s.securePort.reset();
  if (s.secureSocket != -1) Sockets_CloseBound(s.secureSocket);
  s.secureSocket = -1;
  s.securePortNumber = 0;
}

void SecurePass(int64_t now) {
  NetServerState& s = NetServer();
  if (s.securePort == nullptr) return;
  static std::vector<uint8_t> wire(kDtlsMaxWireDatagram);
  for (;;) {
    uint32_t address = 0;
    uint16_t port = 0;
    int n = Sockets_Receive(s.secureSocket, wire.data(),
                            static_cast<int>(wire.size()), &address, &port);
    if (n <= 0) break;
    s.securePort->Input(wire.data(), n, address, port, now);
  }
  // Runs after the waiting datagrams are taken, so an association whose datagram has just arrived
  // is not judged idle before it is read.
  s.securePort->Poll(now);
}

DtlsSession* SecureChannelOf(const Abonent& record) { return record.secure; }

// Register sets the plain socket and sender first, then calls this before opening the link. A null
// session keeps those and clears any association left from an earlier session.
void BindSecureChannel(Abonent& record, DtlsSession* session) {
  record.secure = session;
  if (session != nullptr) {
    record.link.socket = session->Peer().socket;
    record.link.SetSender(DtlsLinkSend, session);
  }
}

}  // namespace qv

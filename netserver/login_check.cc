#include "netserver/login_check.h"

#include <cstdio>
#include <cstring>

#include "foundation/scramble.h"
#include "message/control_message.h"
#include "netserver/abonent.h"
#include "netserver/secure_port.h"
#include "netserver/server_pass.h"
#include "netserver/server_state.h"
#include "transport/sockets.h"

namespace qv {

namespace {

constexpr int kReasonSize = kLoginReasonSize;
// Room for a DropNotice: the zero word, "drop", the server name, the reason,
// the NUL and the 15 bytes after it.
constexpr int kDropNoticeSize = kReasonSize + kNetServerNameSize + 32;

// True while a refusal may not be reported: at most one is logged and
// answered in kRefusalQuietSeconds for the whole server, so that a flood of
// logins costs no more than reading them.
bool RefusalQuiet() {
  const NetServerState& s = NetServer();
  return s.now <= s.lastRefusal + kRefusalQuietSeconds;
}

}  // namespace

void RefuseLogin(const Abonent* record, const char* reason, uint32_t address,
                 uint16_t port, Socket socket, DtlsSession* secure) {
  if (RefusalQuiet()) return;
  NetServerState& s = NetServer();
  // Only unknown names, workstations and configuration servers are told.
  if (record == nullptr || record->Kind() != kKindPlain) {
    uint8_t notice[kDropNoticeSize];
    int length = BuildDropNotice(notice, sizeof notice, s.serverName, reason);
    if (length > 0 && secure != nullptr) {
      secure->Send(notice, length);
    } else if (length > 0) {
      ServerSend(nullptr, socket, address, port, notice, length);
    }
  }
  s.lastRefusal = s.now;
  Logger::Log(kLogError, "%s", reason);
}

namespace {

// Logs and answers a refusal; the caller has made sure it is not quiet.
// `record` is null for a name that is not registered; `secure` is the
// association the login came through (null: the plain port).
void Refuse(const Abonent* record, const char* reason, uint32_t address,
            uint16_t port, DtlsSession* secure) {
  RefuseLogin(record, reason, address, port, NetServer().socket, secure);
}

void Register(Abonent& record, const uint32_t* key, uint32_t sessionWord,
              uint32_t address, uint16_t port, DtlsSession* secure) {
  NetServerState& s = NetServer();
  std::memcpy(record.linkKey, key, sizeof record.linkKey);
  record.fullName.clear();
  record.link.address = address;
  record.link.port = port;
  record.link.socket = s.socket;
  // Counted on the way out; a test's own sender stays.
  if (record.link.sendFunction == nullptr)
    record.link.SetSender(ServerSend, nullptr);
  ++s.metrics.loginsAccepted;
  record.loginTime = s.now;
  record.forgedSources = 0;
  BindSecureChannel(record, secure);
  record.link.Open(sessionWord);
  s.connected.Add(&record);
  if (record.Kind() != kKindPlain) s.broadcast.Add(&record);

  char text[kControlTextSize];
  int length = VersionText(text, sizeof text, kVersionText);
  if (length >= 0) SendControl(record, text, length);
  // The mask text may be long; size the "name" text by it.
  std::string name(record.maskText.size() + kControlTextSize, '\0');
  length = NameText(&name[0], name.size(), s.serverName, record.rights,
                    s.registryChecksum, record.maskText.c_str());
  if (length >= 0) SendControl(record, name.data(), length);
  length = TimeText(text, sizeof text, s.now);
  if (length >= 0) SendControl(record, text, length);
  Logger::Log(kLogInfo, "Registered: %s from %s", record.login.c_str(),
              Sockets_AddrText(address));
}

}  // namespace

bool AddressAllowed(const Abonent& record, uint32_t address) {
  const AddressList& list = record.addressList;
  for (int i = 0; i < kAddressEntries; ++i) {
    if (list.address[i] == 0) return i == 0;
    uint32_t mask = list.mask[i] != 0 ? list.mask[i] : 0xFFFFFFFFu;
    if ((list.address[i] & mask) == (address & mask)) return true;
  }
  return false;
}

void LoginCheck(const Datagram& datagram, DtlsSession* secure) {
  LoginRequest request;
  if (!ReadLoginDatagram(datagram.data, datagram.length, &request)) return;
  NetServerState& s = NetServer();
  const uint32_t address = datagram.address;
  const uint16_t port = datagram.port;
  char reason[kReasonSize];
  // Sockets_AddrText has one buffer: copy each address out before the next.
  // The texts are made only for a refusal that is reported.
  char from[16];
  auto sender = [&] {
    std::snprintf(from, sizeof from, "%s", Sockets_AddrText(address));
    return from;
  };

  Abonent* record = s.registry.Find(request.name);
  if (record == nullptr) {
    ++s.metrics.loginsRefused[kRefusedUnknownHost];
    if (RefusalQuiet()) return;
    std::snprintf(reason, sizeof reason, "Unknown host: %s on: %s",
                  request.name, sender());
    Refuse(nullptr, reason, address, port, secure);
    return;
  }
  // Through an association the login is the identity its handshake proved;
  // a secure-only account is refused on the plain port whatever it sent.
  if (secure != nullptr && record->login != secure->Identity()) {
    if (RefusalQuiet()) return;
    std::snprintf(reason, sizeof reason, "Not the DTLS identity: %s on: %s",
                  request.name, sender());
    Refuse(record, reason, address, port, secure);
    return;
  }
  if (secure == nullptr && record->dtlsOnly) {
    if (RefusalQuiet()) return;
    std::snprintf(reason, sizeof reason, "DTLS only: %s on: %s", request.name,
                  sender());
    Refuse(record, reason, address, port, secure);
    return;
  }
  // The key goes into the record only on admission, so a refused attempt
  // never touches a live session's key.
  if (!record->keyMade || record->keyPassword != record->password) {
    MakeKey(record->passwordKey, record->login.c_str(),
            record->password.c_str());
    record->keyPassword = record->password;
    record->keyMade = true;
  }
  const uint32_t* key = record->passwordKey;
  uint32_t sessionWord = 0;
  if (!LoginSumMatches(request, key, &sessionWord)) {
    ++s.metrics.loginsRefused[kRefusedWrongPassword];
    if (RefusalQuiet()) return;
    std::snprintf(reason, sizeof reason, "Wrong password: %s on: %s",
                  request.name, sender());
    Refuse(record, reason, address, port, secure);
    return;
  }
  if (!AddressAllowed(*record, address)) {
    ++s.metrics.loginsRefused[kRefusedAddressDenied];
    if (RefusalQuiet()) return;
    std::snprintf(reason, sizeof reason, "IP denied: %s on: %s", request.name,
                  sender());
    Refuse(record, reason, address, port, secure);
    return;
  }
  if (record->link.IsOpen()) {
    ++s.metrics.loginsRefused[kRefusedAlreadyConnected];
    if (RefusalQuiet()) return;
    char old[16];
    std::snprintf(old, sizeof old, "%s",
                  Sockets_AddrText(record->link.address));
    std::snprintf(reason, sizeof reason,
                  "Already connected: %s on: %s,new on %s", request.name, old,
                  sender());
    Refuse(record, reason, address, port, secure);
    return;
  }
  Register(*record, key, sessionWord, address, port, secure);
}

}  // namespace qv

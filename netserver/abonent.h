// The netserver's record of one abonent (a login of the registry) and the
// registry chain that holds every such record for the life of the process.
// Used by the login check, the receive loop, the control handling and the
// registry reader.  Single-threaded: only the server program's loop uses it.
#ifndef QV_NETSERVER_ABONENT_H
#define QV_NETSERVER_ABONENT_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include "foundation/address_list.h"
#include "message/rights.h"
#include "transport/dtls_session.h"
#include "transport/link_owner.h"

namespace qv {

// Kinds (kind & kKindMask).
constexpr uint32_t kKindPlain = 0;        // an "Abonent" entry
constexpr uint32_t kKindWorkstation = 1;  // an "Arm" or "Cfg" entry
constexpr uint32_t kKindConfig = 2;       // a login that begins with "cfg"
constexpr uint32_t kKindMask = 3;
// Set on every record while the registry is read again; a record still
// marked after the reading has left the file.
constexpr uint32_t kKindStale = 0x80;

// retryCounter of a fresh record and after each close.
constexpr int32_t kRetryStart = 19;

// The login a record takes when its entry has left the registry file.
constexpr const char* kDeletedLogin = "--del";

// One abonent.  The link owner part (link key, outQueue, link) comes first,
// as in the node's server slot; the fields below follow in their fixed order.
// A new record is in the state the registry reader expects to fill: texts
// empty, kind/attached/rights/hostId 0, empty address list, fresh link,
// retryCounter 19, loginTime 0.
struct Abonent : LinkOwner {
  Abonent* next = nullptr;    // next record of the registry chain
  uint32_t hostId = 0;        // from "hostid"; 0 until then
  uint32_t kind = 0;          // kKind*; kKindStale while a reload runs
  uint32_t attached = 0;      // 1 after "attach", 0 after a close
  int32_t rights = 0;         // rights bits
  std::string login;          // registry login, the record's key
  std::string fullName;       // login + '!'/'#' + host code; empty before
                              // "hostid" in the current session
  std::string password;       // registry password
  std::string maskText;       // "mask" [+ ' ' + "ctlprio"]
  std::string version;        // version text the node sent
  AddressList addressList{};  // addresses the node may log in from
  int32_t retryCounter = kRetryStart;  // node side only
  int64_t loginTime = 0;  // last login or the close after it; 0 = never
  bool dtlsOnly = false;  // registry dtls="only": no login on the plain port
  // The DTLS association the current session came through (owned by the
  // secure port); null for a plain session and between sessions.
  DtlsSession* secure = nullptr;
  // Bookkeeping of the connected set, after the record's own fields: the
  // record's slot there while it is a member, else -1.
  int connectedSlot = -1;
  // Frames of this session dropped because their source named another
  // node ("astat" shows the count), and when the last of them was logged.
  uint32_t forgedSources = 0;
  int64_t lastForgedLog = -1;
  // Set when a frame for the record would have passed the bound of its
  // outgoing queue; the next service of the record ends the session.
  bool slowConsumer = false;
  // The full name the last "attach" of the session announced to the others.
  std::string attachedName;
  // The link key of login and password, made on the first login attempt
  // and kept while the password stays `keyPassword`, so that a refused
  // attempt costs no key making.
  uint32_t passwordKey[kKeyWords] = {};
  std::string keyPassword;
  bool keyMade = false;
  // The same for the pre-shared key of the secure port (PBKDF2, so worth
  // keeping): made on the first handshake, kept while the password stays
  // `dtlsKeyPassword`.
  uint8_t dtlsKey[kDtlsKeySize] = {};
  std::string dtlsKeyPassword;
  bool dtlsKeyMade = false;

  Abonent() = default;
  Abonent(const Abonent&) = delete;
  Abonent& operator=(const Abonent&) = delete;

  uint32_t Kind() const { return kind & kKindMask; }
  bool IsWorkstation() const { return (kind & kKindWorkstation) != 0; }
};

// The chain of every record ever read from the registry file, in the order
// in which the file first listed them.  Records are appended at the tail and
// never removed while the process runs; the chain owns them.  An index by
// login finds a record in constant time; a record's login changes only
// through Retire, so the index stays right.
struct Registry {
  Abonent* head = nullptr;
  Abonent* tail = nullptr;

  // The first record whose login equals `login` exactly (case-sensitive),
  // or null.  Never matches a retired ("--del") record for a real login.
  Abonent* Find(const char* login) const;
  // Appends a record made with new; the chain owns it from now on.
  void Append(Abonent* record);
  // Gives a record that left the file the login "--del"; Find no longer
  // finds it.
  void Retire(Abonent* record);
  // Deletes every record (tests only: the server keeps them for its life).
  void DeleteAll();

 private:
  std::unordered_map<std::string, Abonent*> byLogin_;
};

}  // namespace qv

#endif  // QV_NETSERVER_ABONENT_H

// The netserver's login check: proves a LoginDatagram against the registry,
// tests the sender's address, refuses second sessions, and registers the
// session on success.  Runs in the server program's loop (single-threaded).
#ifndef QV_NETSERVER_LOGIN_CHECK_H
#define QV_NETSERVER_LOGIN_CHECK_H

#include <cstdint>

#include "foundation/wire.h"
#include "transport/dtls_session.h"
#include "transport/sockets.h"

namespace qv {

struct Abonent;

// Refusals are reported (logged, answered) at most once in this many
// seconds for the whole server.
constexpr int64_t kRefusalQuietSeconds = 25;
// Bytes of a DropNotice text area that are complemented.

// Room for a refusal text: the longest is "Already connected: " with a
// login of at most 27 characters, two dotted addresses and the fixed words
// (about 100 characters).
constexpr int kLoginReasonSize = 160;

// Takes a received datagram that belongs to no session and either admits a
// record or refuses.  Malformed datagrams are dropped without a trace.
// `secure` is the association it came out of (null: the plain port); such
// a login must name the association's identity, and a record marked
// dtlsOnly is refused on the plain port.
void LoginCheck(const Datagram& datagram, DtlsSession* secure = nullptr);

// Logs and answers a refusal, at most once in kRefusalQuietSeconds for the
// whole server; `record` is null for a name that is not registered.  The
// DropNotice goes inside `secure` when given, else in clear through
// `socket` to address:port (network order).
void RefuseLogin(const Abonent* record, const char* reason, uint32_t address,
                 uint16_t port, Socket socket, DtlsSession* secure);

// True when `address` (network order) passes the record's addressList; an
// empty list allows every address.
bool AddressAllowed(const Abonent& record, uint32_t address);

}  // namespace qv

#endif  // QV_NETSERVER_LOGIN_CHECK_H

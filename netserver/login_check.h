// The netserver's login check: proves a LoginDatagram against the registry,
// tests the sender's address, refuses second sessions, and registers the
// session on success.  Runs in the server program's loop (single-threaded).
#ifndef QV_NETSERVER_LOGIN_CHECK_H
#define QV_NETSERVER_LOGIN_CHECK_H

#include <cstdint>

#include "foundation/wire.h"
#include "transport/sockets.h"

namespace qv {

struct Abonent;

// Refusals are reported (logged, answered) at most once in this many
// seconds for the whole server.
constexpr int64_t kRefusalQuietSeconds = 25;
// Bytes of a DropNotice text area that are complemented.

// Takes a received datagram that belongs to no session and either admits a
// record or refuses.  Malformed datagrams are dropped without a trace.
void LoginCheck(const Datagram& datagram);

// True when `address` (network order) passes the record's addressList; an
// empty list allows every address.
bool AddressAllowed(const Abonent& record, uint32_t address);

// Inverts every bit of kComplementedBytes bytes in place.
void ComplementText(uint8_t* bytes);

}  // namespace qv

#endif  // QV_NETSERVER_LOGIN_CHECK_H

// A server slot's secure channel: the DTLS association that carries the
// slot's login datagram and link datagrams when its server was given as
// "dtls:HOST:PORT".  The association lives while the slot's link waits for
// admission or is open; each login attempt after a close begins with a new
// handshake.  Called with NodeLock held (the poll thread, or a caller of
// the exports).
#ifndef QV_NODE_SECURE_CHANNEL_H
#define QV_NODE_SECURE_CHANNEL_H

#include "node/server_slot.h"

namespace qv {

// The prefix of a server address that asks for the secure channel.
constexpr char kSecurePrefix[] = "dtls:";

// The rest of `address` after kSecurePrefix (matched without regard to
// case), or null when it does not begin with it.
const char* AfterSecurePrefix(const char* address);

// Makes sure the slot has an association that is open or being made (a new
// handshake as the node's login with the slot's password) and sends the
// link's datagrams through it.  False only when the crypto library cannot
// make one (logged).
bool OpenSecureChannel(ServerSlot* slot);

// Sends close_notify when the association is open, forgets it, and lets
// the link send in clear again.  Safe on a slot without one.
void EndSecureChannel(ServerSlot* slot);

}  // namespace qv

#endif  // QV_NODE_SECURE_CHANNEL_H

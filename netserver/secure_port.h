// The netserver's secure port: a second UDP port on which nodes reach the
// same sessions through DTLS associations (transport/dtls_port.h).  The
// keys come from the registry's passwords, a datagram that comes out of an
// association is dispatched as one from the plain port is, and a session
// that came in through an association sends through it.  Off unless the
// settings give "dtls_port".  Single-threaded: the server program's loop.
#ifndef QV_NETSERVER_SECURE_PORT_H
#define QV_NETSERVER_SECURE_PORT_H

#include <cstdint>

#include "transport/dtls_session.h"

namespace qv {

struct Abonent;

// Opens the secure port (host order, not 0).  Logs "DTLS on port: %u" and
// returns true, or logs "Can't bind on DTLS port: %u" and returns false.
bool SecureOpen(uint16_t port);

// Closes the secure port, if open, ending every association.
void SecureClose();

// One pass: takes every waiting datagram of the secure port, then the
// handshakes' repeats and time limits and the idle associations.  Does
// nothing when the port is not open.
void SecurePass(int64_t now);

// The association a record's session came through, or null (plain).
DtlsSession* SecureChannelOf(const Abonent& record);

// Binds a record's new session to `session` (null: plain) so that its link
// sends through it.
void BindSecureChannel(Abonent& record, DtlsSession* session);

}  // namespace qv

#endif  // QV_NETSERVER_SECURE_PORT_H

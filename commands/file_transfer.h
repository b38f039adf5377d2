// The file transfer between nodes and to and from a netserver: the handling
// of received "Flr" and "Flw" frames in either role, the expiry of idle
// transfers and the notices to the application.  On a node it runs on the
// poll thread under NodeLock; on the netserver in the server program's loop.
#ifndef QV_COMMANDS_FILE_TRANSFER_H
#define QV_COMMANDS_FILE_TRANSFER_H

#include <cstdint>

struct QVMsg;

namespace qv {

struct ServiceContext;

// Handles one received "Flr"/"Flw" frame (parsed and NUL-terminated) that
// context.requester sent: blocks go back through context.sendBack, notices
// to the application through context.notify.  The requester stands for the
// peer, not the source the frame claims.  Requests need kRightAdmin among
// context.rights ("access_denied" otherwise).  On a node the caller holds
// NodeLock and notices reach the application while it stays held.  Pool
// failures of the send-back are raised.
void ServeFileBlock(const ServiceContext& context, const QVMsg* message);

// Runs the expiry (more than 30 s idle, against ProcessNow) over all 32
// entries.
void ExpireTransfers();

// The per-second step: call it whenever the whole second of `now` changes
// (node tick and netserver pass alike; they share one counter); it runs
// ExpireTransfers on every tenth call.
void TransferSecond();

// The number of TransferSecond calls so far (any thread may read it).
uint64_t TransferSecondCount();

}  // namespace qv

#endif  // QV_COMMANDS_FILE_TRANSFER_H

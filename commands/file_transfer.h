// The file transfer between nodes and to and from a netserver: the handling
// of received "Flr" and "Flw" frames on both sides, the expiry of idle
// transfers and the notices to the application.  On a node it runs on the
// poll thread under NodeLock; on the netserver in the server program's loop.
#ifndef QV_COMMANDS_FILE_TRANSFER_H
#define QV_COMMANDS_FILE_TRANSFER_H

#include <cstdint>

struct QVMsg;

namespace qv {

struct LinkOwner;
struct Abonent;

// Node side: handles one received "Flr"/"Flw" frame that came through the
// server slot `peer` (a ServerSlot), number serverNumber (1..10).  `message`
// is parsed and NUL-terminated; blocks go back to message->source through
// that slot's outQueue.  Notices reach the application's handler while
// NodeLock stays held.  Caller holds NodeLock.  Pool failures are raised.
void FileTransferMessage(LinkOwner& peer, QVMsg* message, int serverNumber);

// Netserver side: the same for a frame that abonent `peer` sent to the
// server.  Requests need the abonent's admin right ("access_denied"
// otherwise); blocks go back to it with SendAnswer.  The abonent's own name
// (its full name, or its login before it has one) stands for the peer, not
// the source the frame claims.
void FileTransferMessage(Abonent& peer, QVMsg* message);

// Runs the expiry (more than 30 s idle, against ProcessNow) over all 32
// entries.
void ExpireTransfers();

// The per-second step: call it whenever the whole second of `now` changes
// (node tick and netserver pass alike; they share one counter); it runs
// ExpireTransfers on every tenth call.
void TransferSecond();

}  // namespace qv

#endif  // QV_COMMANDS_FILE_TRANSFER_H

// The file transfer between nodes and to and from a netserver: the table of
// up to 32 transfers and the handling of received "Flr" and "Flw" frames.
// On a node it runs on the poll thread under NodeLock (the exported starts
// and breaks take the lock); on the netserver in the server program's loop.
#ifndef QV_COMMANDS_FILE_TRANSFER_H
#define QV_COMMANDS_FILE_TRANSFER_H

#include <cstdint>

struct QVMsg;

namespace qv {

struct LinkOwner;
struct Abonent;

// Node side: handles one received "Flr"/"Flw" frame that came through the
// server slot `peer`, number serverNumber (1..10).  `message` is parsed and
// NUL-terminated; blocks go back to message->source through that slot's
// outQueue.  Caller holds NodeLock.  Pool failures are raised.
void FileTransferMessage(LinkOwner& peer, QVMsg* message, int serverNumber);

// Netserver side: the same for a frame that abonent `peer` sent to the
// server; requests need the abonent's admin right, blocks go back to it.
void FileTransferMessage(Abonent& peer, QVMsg* message);

// Runs the expiry (more than 30 s idle) over all 32 entries.
void ExpireTransfers();

// The per-second step: call it whenever the whole second of `now` changes
// (node tick and netserver pass alike; they share one counter); it runs
// ExpireTransfers on every tenth call.
void TransferSecond();

}  // namespace qv

#endif  // QV_COMMANDS_FILE_TRANSFER_H

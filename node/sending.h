// Sending and receiving for the application and for the rest of the node:
// SlotSend frames a message for one slot; the others route by name, by
// broadcast sums or by server name, and fetch received messages.  Each
// operation that touches slots or queues holds NodeLock for that time, so
// they may be called from any thread and from within the handler.
#ifndef QV_NODE_SENDING_H
#define QV_NODE_SENDING_H

#include "message/frame.h"
#include "node/server_slot.h"

namespace qv {

// The server part of "server:name" is at most 63 characters.
constexpr int kServerPartSize = 64;
// An author is at most 63 characters after it is cut to its word.
constexpr int kAuthorSize = 64;
// A message sent as one frame (by name, broadcast or urgent) is refused
// when its datagram would exceed what a receiver takes in one receive
// (kMaxDatagram, 32,768 bytes with the link header).

// Queues a message on the slot (split into 1280-byte pieces when longer).
// False when a "server:" destination does not name this slot's server, when
// no frame head can be built (empty type/destination/nodeName), or when a
// piece would not fit a datagram.  Under NodeLock.  Pool failures raise.
bool SlotSend(ServerSlot* slot, const char* destination, const char* type,
              const void* data, int length);

// The exported sends; results as in qvnode.h.  They take NodeLock.
bool SendMsg(const char* destination, const char* type, const char* author,
             const void* data, int length);
bool SendUdp(const char* destination, const char* type, const void* data,
             int length);
bool SendToNServer(int number, const void* data, int length);
bool SendToServers(const void* data, int length);

// The next received message, or null; it stays valid until the next call
// that finds one.
QVMsg* MsgReceive();

// Waits up to `milliseconds` until every connected slot's outQueue is empty
// and nothing awaits acknowledgement.  True when that happened.
bool Flush(int milliseconds);

}  // namespace qv

#endif  // QV_NODE_SENDING_H

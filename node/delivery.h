// Handling of what a server delivers to a node: restoring and parsing each
// frame, reassembly of split messages, the duplicate filter, the server's
// control messages, the node's own services ("sys", "dir", file transfer)
// and the hand-over to the application.  Runs on the poll thread with
// NodeLock held; handler calls release the lock for their duration.
#ifndef QV_NODE_DELIVERY_H
#define QV_NODE_DELIVERY_H

#include <cstdint>

#include "message/frame.h"
#include "node/server_slot.h"

namespace qv {

// Handles every frame the slot's link has ready.  Failures of the link or
// the pool pass to the caller (SlotService closes the slot).
void DeliverMessages(ServerSlot* slot);

// True when a connected slot other than `slot` lists the name (the
// word-list search).
bool ListedElsewhere(const ServerSlot* slot, const char* name);

// Recomputes listSum and stationSum from whoList.
void WhoListSums(ServerSlot* slot);

// hash = hash * 8 + ch over the characters taken as signed bytes.
uint32_t NameHash(const char* name);

// The blank-separated names of `text` that no connected slot lists, joined
// by single blanks, written into `out` (`size` bytes, always NUL-ended).
void Newcomers(const char* text, char* out, int size);

// Carries out one control message (data of a frame from "_Net" of type
// "_Net", NUL-ended, `length` bytes, with at least two writable bytes in
// front of it) on the slot.
void ControlMessage(ServerSlot* slot, char* data, int length);

}  // namespace qv

#endif  // QV_NODE_DELIVERY_H

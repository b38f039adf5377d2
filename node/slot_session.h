// The client session of one server slot: the per-tick SlotService, the
// login attempt and the close.  Called by NodeTick, CloseAllSlots and
// SwitchServer with NodeLock held; the handler is called with the lock
// released and retaken.
#ifndef QV_NODE_SLOT_SESSION_H
#define QV_NODE_SLOT_SESSION_H

#include "node/server_slot.h"

namespace qv {

// Seconds counted before a login attempt and before a wait is given up.
constexpr int32_t kLoginRetrySeconds = 20;

// One pass of the session of a switched-on slot.  Never raises: a failure of
// the session is logged as "%s: %s %s" (login, text, addressText) and closes
// the slot with report.
void SlotService(ServerSlot* slot, bool newSecond);

// Counts one second; every 20 sends a LoginDatagram (when the slot has a
// socket) and makes the link wait for the answer.
void LoginAttempt(ServerSlot* slot);

// Ends the session: frees outQueue, finishes the link, sets loginTime and
// retryCounter 19, tells the handler kind 9 for the names no other connected
// slot lists and, with `report`, kind 2; then empties whoList and maskText.
void SlotClose(ServerSlot* slot, bool report);

}  // namespace qv

#endif  // QV_NODE_SLOT_SESSION_H

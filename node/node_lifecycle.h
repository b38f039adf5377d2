// The node's lifecycle: NodeInit, the poll thread, the service pass
// NodeTick, hosted mode and the set-up operations behind the QV set-up
// exports.  Used by node/exports.cc, the program entry (hosted mode) and
// tests.  NodeTick takes NodeLock for its pass; the set-up operations change
// NodeState without the lock (programs call them before QVStart or from one
// thread), except the close in SwitchServer.
#ifndef QV_NODE_NODE_LIFECYCLE_H
#define QV_NODE_NODE_LIFECYCLE_H

#include <cstdint>

#include "qvnode.h"

namespace qv {

// The node's version text, sent to each server as "version %s".
extern const char kNodeVersion[];

// Marks the process hosted: NodeInit starts no poll thread and the host
// calls NodeTick itself.  Must precede the first NodeInit.
void SetHostedMode(bool hosted);

// Runs once per process (later calls do nothing): start time, random host
// id (unless given), message number and transfer serial, empty login, and
// the poll thread unless hosted.
void NodeInit();

// One service pass: acts on a stop request, then, while running, services
// every switched-on slot under NodeLock with newSecond = (now changed since
// the last tick) and keeps connectedMask.  Failures are logged here
// (" [error]") and end the pass.  The caller sets Node().now first (the poll
// thread and NodeTickAt do).
void NodeTick();
// Sets Node().now to `now` and runs NodeTick: the host's loop in hosted mode
// and tests use it.
void NodeTickAt(int64_t now);

// Closes every connected slot with report (kinds 9 and 2) and sets every
// retryCounter to 19.  Under NodeLock.
void CloseAllSlots();

// The set-up operations; results as the exports in qvnode.h.
void StartNode();
void StopNode();
bool AssignLogin(const char* login);
// Raises the Failure of ParseAddressList for a bad address list.
bool AssignServer(int number, const char* address, const char* password);
bool SwitchServer(int number, int mode);
void ClientIdent(uint32_t hostId);
void InitHandler(QVHandler handler);
uint32_t HandlerDisable(uint32_t mask);
void DoublingInit(int32_t count, int32_t second);
void OnceTimeDoubling(int32_t count, int32_t second);

// How long QVStop sleeps so that the poll thread closes the sessions; tests
// shorten it.  Milliseconds.
extern int StopSleepMs;

}  // namespace qv

#endif  // QV_NODE_NODE_LIFECYCLE_H

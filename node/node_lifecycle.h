// The node's lifecycle: NodeInit, the poll thread and its wait for work,
// the service pass NodeTick, hosted mode and the set-up operations behind
// the QV set-up exports.  Used by node/exports.cc, the senders, the program
// entry (hosted mode) and tests.  NodeTick takes NodeLock for its pass; the
// set-up operations change NodeState without the lock (programs call them
// before QVStart or from one thread), except the close in SwitchServer.
// WakePollThread may be called from any thread.
#ifndef QV_NODE_NODE_LIFECYCLE_H
#define QV_NODE_NODE_LIFECYCLE_H

#include <cstdint>

#include "platform/udp.h"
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

// Ends the wait of the node's service at once so that a pass runs now: the
// poll thread's, or the host's WaitForNodeWork in hosted mode.  The senders
// call it after queuing, so that a message leaves without waiting for the
// next pass; so do QVStart, QVStop and QVSwitchServer.  Any thread, with or
// without NodeLock; never raises, never blocks.  Raises before a wait count
// once.
void WakePollThread();

// Calls WakePollThread when the scope ends.  Declared before a
// NodeLockGuard, it wakes the service after the lock is let go, so that the
// pass does not first wait for the sender's lock.
class PollWakeGuard {
 public:
  PollWakeGuard() = default;
  ~PollWakeGuard() { WakePollThread(); }
  PollWakeGuard(const PollWakeGuard&) = delete;
  PollWakeGuard& operator=(const PollWakeGuard&) = delete;
};

// The wait between two passes: at most `longestMs` milliseconds, ending
// early when a socket of a slot that the pass reads (switched on, its link
// open or waiting for the admission) or one of the `extraCount` sockets in
// `extra` is readable, or when WakePollThread was called since the last
// wait.  The wake is taken (drained) before it returns, so that a call made
// during the following pass ends the next wait.  Takes NodeLock briefly to
// read the slots (a lock that cannot be had leaves them out); a wait that
// fails sleeps `longestMs` instead.  Never raises.  Called by the poll thread
// and, in hosted mode, the host's loop; from one thread only.  At most
// kMaxExtraWaitSockets of `extra` are watched.
constexpr int kMaxExtraWaitSockets = 4;
void WaitForNodeWork(const UdpSocket* extra, int extraCount, int longestMs);

// The poll thread's longest wait: while any slot is connected, and
// otherwise.  Tests raise both to show that the wake, not the time-out,
// ends a wait; 0 or less restores the default (10 and 500 ms).
void SetPollWaitsForTest(int busyMs, int idleMs);

// QVSetFileRoot: null or "" turns the node's file root off (true); else
// the folder must name an existing directory (MakeFileRoot), or the root
// stays as it was and the result is false.  Takes NodeLock: the poll
// thread reads the root while it serves a frame.
bool SetFileRoot(const char* folder);
// QVAllowSystem: sets the choice and returns the previous one.  Takes
// NodeLock.
bool AllowSystem(bool on);

// The wait of a pass of the node: `longestMs`, or less when a link of a
// slot has repair work due sooner (as the last pass found).
int NodeWaitMs(int longestMs);

// Passes of NodeTick that serviced the slots since the process started
// (tests see from it that the service woke).
uint64_t NodePassCount();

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

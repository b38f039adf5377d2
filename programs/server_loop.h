// The server program's single-threaded main loop: each pass waits at most
// 10 ms for the netserver's socket (with the cfgserver role on, also for the
// node's slot sockets and its wake signal), refreshes now, runs the
// netserver's pass and, with the cfgserver role on, the node library's
// service and the cfgserver's once-a-second work.  Runs on the program's one
// thread.
#ifndef QV_PROGRAMS_SERVER_LOOP_H
#define QV_PROGRAMS_SERVER_LOOP_H

#include <cstdint>

namespace qv {

// Longest wait of one pass for the netserver's socket, and the pacing of a
// process that runs only the cfgserver role (no socket to wait on).
constexpr int kServerLoopWaitMs = 10;

// The roles the loop serves, as main started them.
struct ServerRoles {
  bool netServer = false;  // the port is open; ServerPass runs
  bool cfgServer = false;  // the node library runs hosted in this process
};

// One pass of the loop.  Failures propagate.  `lastSecond` is the now of the
// previous pass (0 before the first); returns the now of this pass.
int64_t ServerLoopPass(const ServerRoles& roles, int64_t lastSecond);

// What ServerLoop returns: the program's exit status after it.
constexpr int kLoopStopped = 0;  // an orderly stop (SIGTERM or SIGINT)
constexpr int kLoopFailed = 1;   // a failure escaped a pass

// Runs passes until a failure escapes one or a stop signal has come
// (platform/signals.h; a SIGHUP between two passes asks the netserver for
// the reload "readconf" makes).  On a stop signal it first ends every open
// session of the netserver (CloseEverySession) and of the cfgserver's node
// (CloseAllSlots).  Then it writes
// " --- Stopped ---" at " [info]", closes the sockets (Sockets_Close, which
// writes the line again) and, after a failure, writes its text at
// " [error]".  Returns kLoopStopped or kLoopFailed.
int ServerLoop(const ServerRoles& roles);

// As ServerLoop with another pass function; tests use it to stop the loop
// with a failure.  `pass` is called as ServerLoopPass is.
int ServerLoopWith(const ServerRoles& roles,
                   int64_t (*pass)(const ServerRoles&, int64_t));

}  // namespace qv

#endif  // QV_PROGRAMS_SERVER_LOOP_H

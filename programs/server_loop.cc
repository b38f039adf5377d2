#include "programs/server_loop.h"

#include <exception>

#include "foundation/failure.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "netserver/server_pass.h"
#include "netserver/server_state.h"
#include "node/node_lifecycle.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "platform/udp.h"
#include "programs/cfg_server.h"
#include "programs/metrics_service.h"
#include "transport/sockets.h"

namespace qv {

int64_t ServerLoopPass(const ServerRoles& roles, int64_t lastSecond) {
  // The plain port and, when it is open, the secure one.
  const UdpSocket serverSockets[2] = {NetServer().socket,
                                      NetServer().secureSocket};
  const int serverSocketCount = NetServer().secureSocket != -1 ? 2 : 1;
  if (roles.cfgServer) {
    // The node library runs hosted here: the pass is due as soon as the
    // netserver's socket, a socket of the node's slots or the node's wake
    // (a message the cfgserver queued) has work, and at the latest after
    // 10 ms, which paces the once-a-second work of both.
    // A link's repair work may be due sooner.
    int waitMs = NodeWaitMs(kServerLoopWaitMs);
    if (roles.netServer) waitMs = NetServerWaitMs(waitMs);
    WaitForNodeWork(serverSockets, roles.netServer ? serverSocketCount : 0,
                    waitMs);
  } else if (roles.netServer) {
    UdpWaitReadable(serverSockets, serverSocketCount,
                    NetServerWaitMs(kServerLoopWaitMs), nullptr);
  } else {
    // No role at all: nothing to wait on, but the loop stays paced.
    SleepMs(kServerLoopWaitMs);
  }
  int64_t now = TimeNow();
  // The process's now, which the netserver's pass (its file transfers) reads
  // too, is this pass's second from the start of the pass.
  SetProcessNow(now);
  if (roles.netServer) {
    NetServer().now = now;
    ServerPass();
    // The metrics page is answered between two passes of the netserver,
    // so it reads the records at rest; a request waits at most one wait.
    PollMetricsService();
  }
  if (roles.cfgServer) {
    NodeTickAt(now);
    if (now != lastSecond) {
      // The cfgserver's logs are closed, trimmed and compacted once a
      // second, after the node tick has set the process time.
      CfgUpkeep(now);
    }
  }
  return now;
}

namespace {

// A SIGHUP: the netserver's registry is read again as "readconf" reads it,
// in its next pass.  The log file needs nothing more: the logger opens it
// around every line, so a file moved away by a rotation is made anew.
void TakeReload(const ServerRoles& roles) {
  if (!roles.netServer) {
    Logger::Log(kLogInfo, "SIGHUP: no registry to read");
    return;
  }
  Logger::Log(kLogInfo, "SIGHUP: readconf");
  NetServer().reloadPending = true;
}

}  // namespace

int ServerLoopWith(const ServerRoles& roles,
                   int64_t (*pass)(const ServerRoles&, int64_t)) {
  int64_t lastSecond = 0;
  // The failure is kept as a copy: its text must outlive the handler.
  Failure stopped("");
  bool failed = false;
  try {
    for (;;) {
      lastSecond = pass(roles, lastSecond);
      if (TakeStopRequest()) break;
      if (TakeReloadRequest()) TakeReload(roles);
    }
  } catch (const Failure& failure) {
    stopped = failure;
    failed = true;
  } catch (const std::exception& failure) {
    // Not one of the system's own failures (memory, a library): the loop
    // stops the same way rather than ending the process unlogged.
    stopped = Failure(failure.what());
    failed = true;
  }
  if (!failed) {
    // An orderly stop: every node learns of it now, not by its time-out.
    int ended = roles.netServer ? CloseEverySession() : 0;
    // The cfgserver's own sessions with its servers end the same way.
    if (roles.cfgServer) CloseAllSlots();
    Logger::Log(kLogInfo, "Stop by signal: %d session(s) closed", ended);
  }
  Logger::Log(kLogInfo, " --- Stopped ---");
  CloseSockets();
  if (failed) Logger::Log(kLogError, "%s", stopped.what());
  return failed ? kLoopFailed : kLoopStopped;
}

int ServerLoop(const ServerRoles& roles) {
  return ServerLoopWith(roles, ServerLoopPass);
}

}  // namespace qv

#include "programs/server_loop.h"

#include <exception>

#include "foundation/failure.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "netserver/server_pass.h"
#include "netserver/server_state.h"
#include "node/node_lifecycle.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "platform/udp.h"
#include "programs/cfg_server.h"
#include "transport/sockets.h"

namespace qv {

int64_t ServerLoopPass(const ServerRoles& roles, int64_t lastSecond) {
  if (roles.cfgServer) {
    // The node library runs hosted here: the pass is due as soon as the
    // netserver's socket, a socket of the node's slots or the node's wake
    // (a message the cfgserver queued) has work, and at the latest after
    // 10 ms, which paces the once-a-second work of both.
    UdpSocket netServer = NetServer().socket;
    WaitForNodeWork(&netServer, roles.netServer ? 1 : 0, kServerLoopWaitMs);
  } else if (roles.netServer) {
    UdpWaitReadable(NetServer().socket, kServerLoopWaitMs);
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

void ServerLoopWith(const ServerRoles& roles,
                    int64_t (*pass)(const ServerRoles&, int64_t)) {
  int64_t lastSecond = 0;
  // The failure is kept as a copy: its text must outlive the handler.
  Failure stopped("");
  try {
    for (;;) lastSecond = pass(roles, lastSecond);
  } catch (const Failure& failure) {
    stopped = failure;
  } catch (const std::exception& failure) {
    // Not one of the system's own failures (memory, a library): the loop
    // stops the same way rather than ending the process unlogged.
    stopped = Failure(failure.what());
  }
  Logger::Log(ProcessLogger(), kLogInfo, " --- Stopped ---");
  CloseSockets();
  Logger::Log(ProcessLogger(), kLogError, "%s", stopped.what());
}

void ServerLoop(const ServerRoles& roles) {
  ServerLoopWith(roles, ServerLoopPass);
}

}  // namespace qv

// The services a node runs itself on frames from its servers: the command
// interpreter ("sys"), the file system commands ("dir"), the file transfer
// ("Flr", "Flw") and the transfers' per-second step.  They live in
// commands/, above node/ in the stack, so node/ calls them through this
// table, which commands/ fills in when the library loads.  A null entry
// means "not served": the frame is dropped.  Read on the poll thread under
// NodeLock; filled before the first tick.
#ifndef QV_NODE_LOCAL_SERVICES_H
#define QV_NODE_LOCAL_SERVICES_H

#include <cstdint>

#include "message/frame.h"
#include "transport/link_owner.h"

namespace qv {

struct LocalServices {
  // SysCommand(text, node role): reply length in ReplyBuffer, with bit
  // 0x80000 set when the reply is to be typed "dir"; 0 for no reply.
  int32_t (*sysCommand)(const char* text);
  // DirCommand(text): reply length in ReplyBuffer (> 0).
  int32_t (*dirCommand)(const char* text);
  // FileTransferMessage(peer, message, serverNumber).
  void (*fileTransferMessage)(LinkOwner& peer, QVMsg* message,
                              int serverNumber);
  // The per-second step of the transfers (acts on every tenth call).
  void (*transferSecond)();
  // The reply buffer the two interpreters write.
  const char* (*replyBuffer)();
};

// The one table; all entries null until commands/ fills them.
LocalServices& NodeLocalServices();

// Bit of a SysCommand result that types the reply "dir".
constexpr int32_t kDirReplyFlag = 0x80000;

}  // namespace qv

#endif  // QV_NODE_LOCAL_SERVICES_H

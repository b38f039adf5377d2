// What a role hands the command interpreters and the file transfer along
// with one command or one file block: who asks, with which rights, and how
// an answer or a notice goes back.  The node fills one per frame from a
// server slot (poll thread, under NodeLock); the netserver one per frame
// from an abonent (the server program's loop).  The record lives for the
// one call it is given to.
#ifndef QV_COMMANDS_SERVICE_CONTEXT_H
#define QV_COMMANDS_SERVICE_CONTEXT_H

#include <cstdint>

namespace qv {

// The role a command is answered in.  Node-only commands are the node's
// own; the shared interpreter answers them "?unknown: " in either role.
enum class CommandRole : int { kNetserver = 0, kNode = 1 };

struct ServiceContext;

// Sends `length` bytes typed `type` back to the requester.
using SendBackFunction = void (*)(const ServiceContext& context,
                                  const char* type, const char* data,
                                  int32_t length);
// Tells the application of transfer `id` with `peer`: `text` is the notice
// ("0".."99", "100" or an error text), `server` the server number it
// carries.
using NotifyFunction = void (*)(const ServiceContext& context, uint32_t id,
                                const char* peer, int server, const char* text);

struct ServiceContext {
  CommandRole role = CommandRole::kNode;
  // When the role started ("boottime").
  int64_t startTime = 0;
  // The requester's full name (or its login before it has one): the
  // destination of answers and the peer of the transfers it starts.
  const char* requester = "";
  // The requester's rights; a transfer request needs kRightAdmin.  A node
  // serves its servers, which have checked them already: all rights.
  int32_t rights = 0;
  // The server number the notices carry (node: 1..10; netserver: 0).
  int server = 0;
  SendBackFunction sendBack = nullptr;
  // Null: nobody is told.
  NotifyFunction notify = nullptr;
  // The role's record the answers go through (a server slot, an abonent).
  void* owner = nullptr;
  // Not null: every name the request gives resolves inside this folder
  // (commands/file_root.h) in place of the work directory, and names that
  // would leave it are refused.  Null: names resolve as they always do.
  const char* fileRoot = nullptr;
  // False: "system" is refused and "clock" sets no clock.
  bool allowSystem = true;
};

// Sends `length` bytes back when there is a send-back function.
inline void SendBack(const ServiceContext& context, const char* type,
                     const char* data, int32_t length) {
  if (context.sendBack != nullptr)
    context.sendBack(context, type, data, length);
}

}  // namespace qv

#endif  // QV_COMMANDS_SERVICE_CONTEXT_H

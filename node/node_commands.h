// The node's side of the services it runs itself on frames from its
// servers: the context a slot hands the shared interpreters and the file
// transfer, the node's own report rows of "sys" ("astat", "remotes",
// "servers", "who", "check", "list", "diff"), and the notices of the
// transfers to the application.  Poll thread, under NodeLock.
#ifndef QV_NODE_NODE_COMMANDS_H
#define QV_NODE_NODE_COMMANDS_H

#include <cstdint>

#include "commands/service_context.h"

struct QVMsg;

namespace qv {

struct ServerSlot;

// The context of a frame that `requester` sent through slot: answers go
// back to the requester through that slot; notices carry the slot's server
// number and reach the application's handler.
ServiceContext SlotContext(ServerSlot* slot, const char* requester);

// The node's own report rows: when text is one of them, the report is
// written into ReplyBuffer() and its length returned (never typed "dir");
// -1 when text is none of them.
int32_t NodeReportCommand(const char* text);

// A "sys" command from a server: the node's own rows, then the shared
// interpreter in the node role; the reply goes back to message->source.
void NodeSysCommand(ServerSlot* slot, const QVMsg* message);

// A "dir" command from a server: answered to message->source.
void NodeDirCommand(ServerSlot* slot, const QVMsg* message);

// A "Flr"/"Flw" frame that came through slot: the file transfer with
// message->source as the peer.
void NodeFileTransfer(ServerSlot* slot, const QVMsg* message);

// Tests and fuzzers: a gate every "sys", "dir", "Flr" and "Flw" frame of a
// server passes before it is served; a frame the gate refuses is dropped
// unanswered.  Null (the default) lets every frame through.
using LocalServiceGate = bool (*)(const QVMsg* message);
void SetLocalServiceGateForTest(LocalServiceGate gate);
bool LocalServiceGateOpen(const QVMsg* message);

}  // namespace qv

#endif  // QV_NODE_NODE_COMMANDS_H

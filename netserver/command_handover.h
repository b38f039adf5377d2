// The hand-over of the frames the netserver does not answer itself to the
// command interpreters and the file transfer.  Used by the control handling
// only.  Single-threaded (the server program's loop).
#ifndef QV_NETSERVER_COMMAND_HANDOVER_H
#define QV_NETSERVER_COMMAND_HANDOVER_H

#include "commands/service_context.h"

struct QVMsg;

namespace qv {

struct Abonent;

// The context of a frame that abonent `record` sent to the server: the
// netserver role, its start time, the abonent's name and rights; answers go
// back with SendAnswer.  Lives no longer than the record's names.
ServiceContext AbonentContext(Abonent& record);

// A "sys" command that is none of the server's own: SysCommand in the
// netserver role; a positive reply goes back typed "dir" or "synfo" as the
// interpreter flags it.  The admin right has been checked.
void NetSysCommand(Abonent& record, const char* text);

// A "dir" command: DirCommand; a positive reply goes back typed "dir".
void NetDirCommand(Abonent& record, const char* text);

// A "Flr" or "Flw" frame: the file transfer, which checks the rights.
void NetFileTransfer(Abonent& record, const QVMsg& view);

// The transfers' per-second step, shared with the node library's tick.
void NetTransferSecond();

}  // namespace qv

#endif  // QV_NETSERVER_COMMAND_HANDOVER_H

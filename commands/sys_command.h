// The interpreter of "sys" commands, shared by the node (for "sys" frames
// from its servers, after its own report rows) and the netserver (for "sys"
// frames addressed to it, after its own admin check and its own commands).
// Writes ReplyBuffer; one
// command at a time: the node's poll thread under NodeLock, or the server
// program's loop.
#ifndef QV_COMMANDS_SYS_COMMAND_H
#define QV_COMMANDS_SYS_COMMAND_H

#include <cstdint>

#include "commands/service_context.h"

namespace qv {

// Bit of a SysCommand result that types the reply "dir" instead of "synfo".
constexpr int32_t kDirReplyBit = 0x80000;

// "system ": the command line and " >tmp_syst" must fit in this many bytes
// with the NUL; a longer command line is refused (never run) and the reply
// says "?system command_too_long".
constexpr int kSystemLineSize = 200;
// The command line of "clock" (its "date" and "time" parts) is at most 80
// characters.
constexpr int kClockLineSize = 81;
// Longest file name "Rm", "Ren" and "Rmdir" take, without the NUL.
constexpr int kCommandNameMax = 199;

// Interprets text (the NUL-terminated data of a "sys" frame) in the role
// of `context`.  Returns the reply length in ReplyBuffer(), with
// kDirReplyBit set when the reply is typed "dir"; 0 means no reply is sent.
// Never raises for any text (failures of the file system become "?"
// replies).  The node's own report rows are not among these: the node tests
// them first.
int32_t SysCommand(const char* text, const ServiceContext& context);

// Sends the reply of a SysCommand result (ReplyBuffer, typed "dir" when
// kDirReplyBit is set, else "synfo") back through the context; nothing
// when the length is 0.
void SendCommandReply(const ServiceContext& context, int32_t result);

// SysCommand, and its reply sent back.
void ServeSysCommand(const ServiceContext& context, const char* text);

// DirCommand (dir_command.h), and its reply sent back typed "dir".
void ServeDirCommand(const ServiceContext& context, const char* text);

// The command processor "system" runs its command line through: returns
// the exit status or -1.  The default is the platform's RunCommand; tests
// put a fake in its place (null restores the default).
using CommandRunner = int (*)(const char* commandLine);
void SetCommandRunnerForTest(CommandRunner runner);

}  // namespace qv

#endif  // QV_COMMANDS_SYS_COMMAND_H

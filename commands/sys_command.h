// The interpreter of "sys" commands, shared by the node (for "sys" frames
// from its servers) and the netserver (for "sys" frames addressed to it,
// after its own admin check and its own commands).  Writes ReplyBuffer; one
// command at a time: the node's poll thread under NodeLock, or the server
// program's loop.
#ifndef QV_COMMANDS_SYS_COMMAND_H
#define QV_COMMANDS_SYS_COMMAND_H

#include <cstdint>

namespace qv {

// The role the interpreter answers in.  Node-only commands fall through to
// "?unknown: " in the netserver role.
enum class CommandRole : int { kNetserver = 0, kNode = 1 };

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

// Interprets text (the NUL-terminated data of a "sys" frame) in the given
// role.  Returns the reply length in ReplyBuffer(), with kDirReplyBit set
// when the reply is typed "dir"; 0 means no reply is sent.  Never raises for
// any text (failures of the file system become "?" replies).  The node role
// reads the slots and NodeState: the caller holds NodeLock.
int32_t SysCommand(const char* text, CommandRole role);

// SysCommand in the node role (the form node/ calls through its table of
// local services).
int32_t NodeSysCommand(const char* text);

// The command processor "system" runs its command line through: returns
// the exit status or -1.  The default is the platform's RunCommand; tests
// put a fake in its place (null restores the default).
using CommandRunner = int (*)(const char* commandLine);
void SetCommandRunnerForTest(CommandRunner runner);

// Fills the node's table of local services (node/local_services.h) with the
// interpreters and the transfer step of commands/.  Runs once when the
// library loads; tests that link the static libraries call it themselves.
void InstallNodeServices();

}  // namespace qv

#endif  // QV_COMMANDS_SYS_COMMAND_H

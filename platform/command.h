// The command processor: runs one command line through /bin/sh and waits.
// Used by the remote "system" command and the default clock setter.  A port
// provides: run a command line, return its result.  Thread-safe; blocks the
// calling thread until the command ends.
#ifndef QV_PLATFORM_COMMAND_H
#define QV_PLATFORM_COMMAND_H

namespace qv {

// Runs the command line and returns its exit status (0..255), or -1 when
// it could not be run or was ended by a signal.  A null or empty line runs
// nothing and returns -1.
int RunCommand(const char* commandLine);

}  // namespace qv

#endif  // QV_PLATFORM_COMMAND_H

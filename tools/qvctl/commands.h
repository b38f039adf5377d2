// The commands of qvctl: each checks its arguments, then runs on a node
// that is connected to every server given.  Main thread only.
#ifndef QVCTL_COMMANDS_H
#define QVCTL_COMMANDS_H

#include <string>

#include "tools/qvctl/cli.h"
#include "tools/qvctl/node_session.h"

namespace qvctl {

// Checks the command's arguments and option values before anything is
// sent; false with the reason in `error` (a usage error).
bool CheckArguments(const Invocation& inv, std::string* error);

// send: takes the data (its TEXT, or standard input up to its end); false
// with the reason when there are none or too many for one message.
bool ReadSendData(const Invocation& inv, std::string* error);

// Runs the command on a connected session and returns the exit code.
// Results go to standard output, failures and progress to standard error.
int RunCommand(const Invocation& inv, NodeSession& session);

// The report commands (status, who, list, diff, check): the report text.
std::string ReportText(const Invocation& inv);

// get and put (transfer.cc).
int RunTransfer(const Invocation& inv, NodeSession& session);

// Resolves a destination the way get, put, sys and dir take it: a name
// that ends with ':' stays as it is, any other is turned into the full
// name present for it.  False when no server lists it.
bool ResolveTarget(const std::string& target, std::string* resolved);

// The loaded shared library's version (from its file name), soname (from
// its dynamic section) and path, and the protocol's version text
// (version.cc); fields that cannot be found are empty.
struct LibraryVersion {
  std::string version, soname, path, protocol;
};
LibraryVersion LoadedLibrary();
// What --version prints: plain lines, or one JSON object on one line.
std::string VersionText(bool json);

// True when standard error is a terminal (terminal.cc).
bool ErrorIsTerminal();

}  // namespace qvctl

#endif  // QVCTL_COMMANDS_H

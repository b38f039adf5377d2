// The logic of the server program's entry: command line, logger, settings,
// start of the netserver and cfgserver roles, and the main loop.  The
// exported main (programs/entry.cc) calls ServerMain; tests call it too.
// Runs on the program's one thread.
#ifndef QV_PROGRAMS_SERVER_MAIN_H
#define QV_PROGRAMS_SERVER_MAIN_H

namespace qv {

// The exit statuses of the server program, so that a service manager can
// tell a failed start from an orderly stop.
constexpr int kExitDone = 0;         // an orderly stop (SIGTERM, SIGINT), -h
constexpr int kExitFailedStart = 1;  // no role or name, a registry that
                                     // cannot be read, a port not bound; and
                                     // a failure that stopped the loop
constexpr int kExitUsage = 2;        // an unknown argument (after the usage)

// Runs the server program and returns its exit status (above).  Never calls
// exit().  Installs the handlers of the stop and reload signals
// (platform/signals.h) and replaces the process logger with the one the
// command line asks for.
int ServerMain(int argc, char** argv);

}  // namespace qv

#endif  // QV_PROGRAMS_SERVER_MAIN_H

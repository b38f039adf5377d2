// The logic of the server program's entry: command line, logger, settings,
// start of the netserver and cfgserver roles, and the main loop.  The
// exported main (programs/entry.cc) calls ServerMain; tests call it too.
// Runs on the program's one thread.
#ifndef QV_PROGRAMS_SERVER_MAIN_H
#define QV_PROGRAMS_SERVER_MAIN_H

namespace qv {

// Runs the server program and returns its exit status: 0, both after the
// loop has stopped and on every early end (usage, no role, a registry that
// cannot be read, a port that cannot be bound).  Never calls exit().
// Replaces the process logger with the one the command line asks for.
int ServerMain(int argc, char** argv);

}  // namespace qv

#endif  // QV_PROGRAMS_SERVER_MAIN_H

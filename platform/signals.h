// The process signals the server program answers: SIGTERM and SIGINT ask
// for an orderly stop, SIGHUP for a reload; SIGPIPE is ignored.  The
// handlers only note the request; the program's loop takes it between two
// passes.  A port provides asynchronous notification that interrupts a
// wait (a shorter wait is harmless: the loop waits at most 10 ms anyway).
// Thread rule: install and take on the program's one thread.
#ifndef QV_PLATFORM_SIGNALS_H
#define QV_PLATFORM_SIGNALS_H

namespace qv {

// Installs the handlers of SIGTERM, SIGINT and SIGHUP and ignores SIGPIPE.
// Clears any request noted before.  Never fails visibly.
void InstallServerSignals();

// True once for every stop signal (SIGTERM or SIGINT) that came since the
// last call; several signals before a call count as one.
bool TakeStopRequest();

// True once for every SIGHUP that came since the last call.
bool TakeReloadRequest();

// Tests only: notes a request as its signal would.
void NoteStopRequestForTests();
void NoteReloadRequestForTests();

}  // namespace qv

#endif  // QV_PLATFORM_SIGNALS_H

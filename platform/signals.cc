#include "platform/signals.h"

#include <signal.h>

#include <cstring>

namespace qv {

namespace {

// Written by the handlers, read and cleared by the loop; a sig_atomic_t is
// the one type a handler may write safely.
volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t reloadRequested = 0;

extern "C" void NoteSignal(int number) {
  if (number == SIGHUP)
    reloadRequested = 1;
  else
    stopRequested = 1;
}

void Handle(int number) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the loop's wait returns at once and the request is taken
  // without waiting for the rest of the 10 ms.
  action.sa_flags = 0;
  sigaction(number, &action, nullptr);
}

bool Take(volatile sig_atomic_t& flag) {
  if (flag == 0) return false;
  flag = 0;
  return true;
}

}  // namespace

void InstallServerSignals() {
  stopRequested = 0;
  reloadRequested = 0;
  Handle(SIGTERM);
  Handle(SIGINT);
  Handle(SIGHUP);
  // A write to a closed pipe or socket must fail with an error, not end
  // the process (a log on a pipe whose reader went away).
  signal(SIGPIPE, SIG_IGN);
}

bool TakeStopRequest() { return Take(stopRequested); }

bool TakeReloadRequest() { return Take(reloadRequested); }

void NoteStopRequestForTests() { stopRequested = 1; }

void NoteReloadRequestForTests() { reloadRequested = 1; }

}  // namespace qv

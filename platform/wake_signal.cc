#include "platform/wake_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qv {

// An eventfd: one descriptor, a counter that a write raises and a read
// empties, and no pipe buffer that could fill up under many raises.
WakeSignal::WakeSignal()
    : descriptor_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (descriptor_ < 0) descriptor_ = kNoWakeDescriptor;
}

WakeSignal::~WakeSignal() {
  if (descriptor_ != kNoWakeDescriptor) ::close(descriptor_);
}

void WakeSignal::Raise() {
  if (descriptor_ == kNoWakeDescriptor) return;
  // The senders raise after their own work; leave their errno as it was.
  const int saved = errno;
  const uint64_t one = 1;
  ssize_t written;
  // EAGAIN means the counter is at its top: the signal is raised already.
  do {
    written = ::write(descriptor_, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  errno = saved;
}

bool WakeSignal::Drain() {
  if (descriptor_ == kNoWakeDescriptor) return false;
  uint64_t count = 0;
  ssize_t got;
  do {
    got = ::read(descriptor_, &count, sizeof count);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof count) && count != 0;
}

}  // namespace qv

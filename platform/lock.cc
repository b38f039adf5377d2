/*
 * Sends a negative wait to the plain lock, because try_lock_for would give up on it at once.
 */
#include "platform/lock.h"

#include <chrono>

namespace qv {

bool RecursiveTimedLock::Lock(int64_t timeoutMs) {
  if (timeoutMs < 0) {
    mutex_.lock();
    return true;
  }
  return mutex_.try_lock_for(std::chrono::milliseconds(timeoutMs));
}

void RecursiveTimedLock::Unlock() { mutex_.unlock(); }

}  // namespace qv

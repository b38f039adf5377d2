// The recursive lock with a time-out; the node's lock "lk" is one of these
// (a lock of the process, waited for at most 5,000,000 ms by its users).
// A port provides: a recursive mutex whose lock gives up after a time.
// Thread-safe: that is its purpose.  Unlock only on the owning thread.
#ifndef QV_PLATFORM_LOCK_H
#define QV_PLATFORM_LOCK_H

#include <cstdint>
#include <mutex>

namespace qv {

class RecursiveTimedLock {
 public:
  RecursiveTimedLock() = default;
  RecursiveTimedLock(const RecursiveTimedLock&) = delete;
  RecursiveTimedLock& operator=(const RecursiveTimedLock&) = delete;

  // Takes the lock, waiting at most `timeoutMs` milliseconds (negative:
  // without end).  The owning thread may take it again; each successful
  // Lock needs one Unlock.  False on time-out (the lock is then not held).
  bool Lock(int64_t timeoutMs);

  // Releases one level of the calling thread's hold.
  void Unlock();

 private:
  std::recursive_timed_mutex mutex_;
};

// Holds a RecursiveTimedLock for a scope.  Check Locked(): after a time-out
// the guard holds nothing and releases nothing.
class TimedLockGuard {
 public:
  TimedLockGuard(RecursiveTimedLock& lock, int64_t timeoutMs)
      : lock_(lock), locked_(lock.Lock(timeoutMs)) {}
  ~TimedLockGuard() {
    if (locked_) lock_.Unlock();
  }
  TimedLockGuard(const TimedLockGuard&) = delete;
  TimedLockGuard& operator=(const TimedLockGuard&) = delete;

  bool Locked() const { return locked_; }

 private:
  RecursiveTimedLock& lock_;
  bool locked_;
};

}  // namespace qv

#endif  // QV_PLATFORM_LOCK_H

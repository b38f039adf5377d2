/*
 * Checks re-entry, timeouts and the scoped guard of RecursiveTimedLock. The owning thread can take
 * the lock again at once, so whether it is held can only be seen from another thread; each test
 * therefore starts one, either to try the lock or to hold it. Atomic flags pass the hold and
 * release signals between the threads.
 */
#include "platform/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qv {
namespace {

// Tries the lock from another thread, with a short wait.
bool TakenElsewhere(RecursiveTimedLock& lock) {
  // A plain bool is enough: join orders the other thread's write before the read.
  bool got = false;
  std::thread other([&] {
    got = lock.Lock(10);
    if (got) lock.Unlock();
  });
  other.join();
  return got;
}

TEST(LockTest, OwnerReentersAndMustUnlockAsOften) {
  RecursiveTimedLock lock;
  ASSERT_TRUE(lock.Lock(1000));
  ASSERT_TRUE(lock.Lock(1000));
  lock.Unlock();
  EXPECT_FALSE(TakenElsewhere(lock));  // still held once
  lock.Unlock();
  EXPECT_TRUE(TakenElsewhere(lock));
}

TEST(LockTest, WaitForAHeldLockTimesOut) {
  RecursiveTimedLock lock;
  std::atomic<bool> held{false}, release{false};
  std::thread owner([&] {
    lock.Lock(-1);
    held = true;
    // The wait is bounded, so the owner lets go after some seconds even if release is never set.
    for (int i = 0; i < 5000 && !release; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.Unlock();
  });
  for (int i = 0; i < 5000 && !held; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(held);
  EXPECT_FALSE(lock.Lock(20));
  release = true;
  owner.join();
  EXPECT_TRUE(lock.Lock(0));
  lock.Unlock();
}

TEST(LockTest, GuardReleasesOnlyWhatItTook) {
  RecursiveTimedLock lock;
  {
    TimedLockGuard guard(lock, 1000);
    EXPECT_TRUE(guard.Locked());
    EXPECT_FALSE(TakenElsewhere(lock));
  }
  EXPECT_TRUE(TakenElsewhere(lock));

  // A guard that timed out must not unlock the other thread's hold.
  std::atomic<bool> held{false}, release{false}, stillHeld{false};
  std::thread owner([&] {
    lock.Lock(-1);
    held = true;
    for (int i = 0; i < 5000 && !release; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.Unlock();
  });
  for (int i = 0; i < 5000 && !held; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    TimedLockGuard guard(lock, 10);
    EXPECT_FALSE(guard.Locked());
  }
  // Tried after the guard is gone and while the owner still holds the lock; success would mean
  // that the guard's destructor had released it.
  stillHeld = !lock.Lock(0);
  if (!stillHeld) lock.Unlock();
  release = true;
  owner.join();
  EXPECT_TRUE(stillHeld);
}

}  // namespace
}  // namespace qv

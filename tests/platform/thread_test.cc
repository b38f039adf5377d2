/*
 * Checks that a started thread gets its argument and a null function is refused.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace qv {
namespace {

void SetFlag(void* argument) {
  static_cast<std::atomic<int>*>(argument)->store(7);
}

TEST(ThreadTest, StartedThreadRunsWithItsArgument) {
  std::atomic<int> flag{0};
  ASSERT_TRUE(StartThread(SetFlag, &flag));
  // The bounded poll makes a thread that never runs fail the test, not hang it.
  for (int i = 0; i < 5000 && flag.load() == 0; ++i) SleepMs(1);
  EXPECT_EQ(flag.load(), 7);
}

TEST(ThreadTest, NullFunctionIsRefused) {
  EXPECT_FALSE(StartThread(nullptr, nullptr));
}

}  // namespace
}  // namespace qv

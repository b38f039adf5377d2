/*
 * Checks that a seed fixes the sequence RandomValue gives, by known values and by replay.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(RandomTest, SeedOneGivesTheClassicSequence) {
  SeedRandom(1);
  EXPECT_EQ(RandomValue(), 41);
  EXPECT_EQ(RandomValue(), 18467);
  EXPECT_EQ(RandomValue(), 6334);
  EXPECT_EQ(RandomValue(), 26500);
}

TEST(RandomTest, SameSeedRepeatsAndValuesStayInRange) {
  SeedRandom(20131014);
  int first[100];
  for (int& v : first) v = RandomValue();
  SeedRandom(20131014);
  bool sawHigh = false;
  for (int v : first) {
    int again = RandomValue();
    EXPECT_EQ(again, v);
    EXPECT_GE(again, 0);
    EXPECT_LE(again, kRandomMax);
    // A generator whose values all stay within 0 to 16384 passes the range checks above but fails
    // here.
    if (again > 16384) sawHigh = true;
  }
  EXPECT_TRUE(sawHigh);
}

}  // namespace
}  // namespace qv

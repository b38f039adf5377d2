/*
 * Checks that the clock's source can be swapped and restored, and that seconds since 1970 break
 * down into local calendar fields.
 */
#include "platform/time.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

int64_t FixedTime() { return 1356998405; }  // 2013-01-01 00:00:05 UTC

TEST(TimeTest, SourceIsReplaceableAndRestorable) {
  int64_t before = CurrentTime();
  EXPECT_GT(before, 1356998405);  // the real clock is past 2013
  SetTimeSourceForTest(FixedTime);
  EXPECT_EQ(CurrentTime(), 1356998405);
  EXPECT_EQ(TimeNow(), 1356998405);
  ResetTimeSource();
  // A reset without effect would return 1356998405, which is below `before`, and fail here.
  EXPECT_GE(CurrentTime(), before);
}

// Tests run with TZ=UTC, so local time is UTC here.
TEST(TimeTest, LocalBreakdownGivesCalendarFields) {
  LocalTimeParts t;
  ASSERT_TRUE(ToLocalTime(1362474422, &t));  // 2013-03-05 09:07:02
  EXPECT_EQ(t.year, 2013);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 5);
  EXPECT_EQ(t.hour, 9);
  EXPECT_EQ(t.minute, 7);
  EXPECT_EQ(t.second, 2);
  ASSERT_TRUE(ToLocalTime(0, &t));
  EXPECT_EQ(t.year, 1970);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
}

TEST(TimeTest, TimesBeyond2038AreKept) {
  LocalTimeParts t;
  // Above 2147483647, the largest signed 32-bit value, so narrowing the seconds would give another
  // year.
  ASSERT_TRUE(ToLocalTime(4102444800LL, &t));  // 2100-01-01
  EXPECT_EQ(t.year, 2100);
}

}  // namespace
}  // namespace qv

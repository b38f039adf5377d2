/*
 * Checks that SetSystemClock hands only well-formed date and time texts to the installed setter
 * and returns what the setter reports. The fixture puts a recording function in place of the
 * setter, so these tests do not change the machine's clock. The recorder leaves the text and a
 * call count in two globals, which are cleared before each test.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

std::string lastSet;
int setCount = 0;

bool RecordingSetter(const char* text) {
  lastSet = text;
  ++setCount;
  return true;
}

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lastSet.clear();
    setCount = 0;
    SetClockSetterForTest(RecordingSetter);
  }
  void TearDown() override { SetClockSetterForTest(nullptr); }
};

TEST_F(ClockTest, WellFormedTextsReachTheSetter) {
  // Date parts may be split by a dot, dash or slash, a blank or a dot may precede the time, and
  // the seconds may be left out.
  for (const char* text : {"14.10.2013 15:09:26", "14-10-2013 15:09",
                           "01/02/2020 00:00:00", "31.12.1999.23:59:59"}) {
    // Cleared for each text, so the expected count of 1 belongs to this text alone.
    setCount = 0;
    EXPECT_TRUE(SetSystemClock(text)) << text;
    EXPECT_EQ(setCount, 1) << text;
    EXPECT_EQ(lastSet, text);
  }
}

TEST_F(ClockTest, OtherTextsNeverReachTheSetter) {
  const char* refused[] = {
      "",
      "14.10.2013",                  // no time part
      "14.10.2013 15:09:26;reboot",  // anything after the seconds
      "14.10.2013 15:09:26 ",        //
      "14.10.2013 15:09:2x",         // a letter
      "14.10.2013 1$(id)9",          // shell text
      "14'10.2013 15:09:26",         // quote as separator
      "1.10.2013 15:09:26",          // one-digit day
      "14.13.2013 15:09:26",         // no month 13
      "00.10.2013 15:09:26",         // no day 0
      "14.10.2013 24:00:00",         // no hour 24
      "14.10.2013 15:60:00",         // no minute 60
      "14.10.2013 15-09-26",         // time needs ':'
      "14.10.2013\n15:09:26",        // line feed as separator
  };
  for (const char* text : refused) {
    EXPECT_FALSE(SetSystemClock(text)) << text;
    EXPECT_FALSE(IsClockText(text)) << text;
  }
  EXPECT_FALSE(SetSystemClock(nullptr));
  // One check after the loop covers every refused text, since nothing resets the count in between.
  EXPECT_EQ(setCount, 0);
}

bool FailingSetter(const char*) { return false; }

TEST_F(ClockTest, SetterFailureIsReported) {
  SetClockSetterForTest(FailingSetter);
  EXPECT_FALSE(SetSystemClock("14.10.2013 15:09:26"));
}

}  // namespace
}  // namespace qv

// File times as texts and the work directory.
#include "foundation/file_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "qvnode.h"
#include "tests/support/temp_folder.h"

namespace qv {
namespace {

// Gives each test a temporary folder with one small file, so that times are set and read on a real
// file. A failed ASSERT in SetUp keeps the test body from running, but TearDown still runs.
class FileTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Make());
    dir_ = folder_.Path();
    file_ = dir_ + "/f";
    std::FILE* f = std::fopen(file_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
  }
  void TearDown() override {
    // The work directory text is not a member of the fixture, so it is cleared here to keep it
    // from reaching the next test.
    SetWorkDirectoryText(nullptr);
    folder_.Remove();
  }
  test::TempFolder folder_;
  std::string dir_, file_;
};

TEST_F(FileTimeTest, TimeSetIsReadBackAsDigitsAndAsLocalTime) {
  EXPECT_EQ(Set_file_time(file_.c_str(), "1356998405"), 0);
  char out[kFileTimeTextSize];
  // The result is the length of the text without its terminator.
  EXPECT_EQ(Get_file_time(file_.c_str(), out), 10);
  EXPECT_STREQ(out, "1356998405");
  EXPECT_EQ(FileTimeText(file_.c_str(), out), 10);
  EXPECT_STREQ(out, "1356998405");
  EXPECT_EQ(FileModTime(file_.c_str()), 1356998405);
  EXPECT_EQ(Get_FileTime(file_.c_str(), out), 19);  // TZ=UTC
  EXPECT_STREQ(out, "01.01.2013 00:00:05");
}

// Text that does not start with a number parses as 0 and the set still succeeds, so the file
// really gets time 0.
TEST_F(FileTimeTest, LettersSetTheTimeToZero) {
  EXPECT_EQ(Set_file_time(file_.c_str(), "later"), 0);
  char out[kFileTimeTextSize];
  EXPECT_EQ(Get_file_time(file_.c_str(), out), 1);
  EXPECT_STREQ(out, "0");
  // Time 0 is "no time" for the transfer text and the local form.
  EXPECT_EQ(FileTimeText(file_.c_str(), out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(Get_FileTime(file_.c_str(), out), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(FileTimeTest, MissingFileGivesEmptyTextsAndFailure) {
  std::string missing = dir_ + "/none";
  // The buffer starts as "junk" to show that a failed read still writes an empty text; it is
  // refilled before the second reader for the same reason.
  char out[kFileTimeTextSize] = "junk";
  EXPECT_EQ(Get_file_time(missing.c_str(), out), 0);
  EXPECT_STREQ(out, "");
  std::strcpy(out, "junk");
  EXPECT_EQ(Get_FileTime(missing.c_str(), out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(FileModTime(missing.c_str()), 0);
  EXPECT_EQ(Set_file_time(missing.c_str(), "100"), -1);
  SetFileTimeText(missing.c_str(), "100");  // no result, no file made
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// Reading ends at the first character that does not fit, and the value wraps modulo 2^32 instead
// of stopping at the limit: the 23 nines leave 4135583743, which as a signed 32-bit number is
// -159383553.
TEST(ParseFileTimeTest, ReadsASigned32BitDecimal) {
  struct Case {
    const char* text;
    int64_t value;
  };
  const Case cases[] = {
      {"42", 42},
      {"  42", 42},
      {"\t7", 7},
      {"-5", -5},
      {"+7x", 7},
      {"12ab34", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"2147483647", 2147483647},
      {"2147483648", -2147483648LL},  // wraps as a 32-bit store
      {"4294967296", 0},
      {"99999999999999999999999", -159383553},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseFileTime(c.text), c.value) << c.text;
  EXPECT_EQ(ParseFileTime(nullptr), 0);
}

// No fixture clears up here, so the test itself ends with no work directory set.
TEST(WorkDirectoryTest, KeepsTheLastTextAndEmptyMeansNone) {
  EXPECT_EQ(SetWorkDirectory("/first"), 0);
  EXPECT_EQ(SetWorkDirectory("/second"), 0);
  ASSERT_NE(WorkDirectory(), nullptr);
  EXPECT_STREQ(WorkDirectory(), "/second");
  // A copy is kept: the caller's text may change afterwards.
  char text[] = "/third";
  SetWorkDirectory(text);
  text[1] = 'X';
  EXPECT_STREQ(WorkDirectory(), "/third");
  SetWorkDirectory("");
  EXPECT_EQ(WorkDirectory(), nullptr);
  SetWorkDirectory(nullptr);
  EXPECT_EQ(WorkDirectory(), nullptr);
}

}  // namespace
}  // namespace qv

/*
 * Checks the writing, closing, shortening and reading back of the configuration server's log
 * files. WriteSourceLog and WriteDailyLog append entries through records in the process-wide list
 * OpenLogFiles, and CloseIdleLogs later closes idle files and frees their records for reuse. Files
 * over the limit are shortened at that close: plain logs lose their oldest entries, and control
 * logs have theirs replaced by a summary. Time moves only through SetProcessNow and the argument
 * of CloseIdleLogs, so idle periods need no waiting.
 */
#include "programs/log_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/text.h"
#include "node/node_state.h"
#include "programs/control_state.h"
#include "tests/support/temp_folder.h"

namespace qv {
namespace {

// 2013-03-05 09:07:02 UTC (tests run with TZ=UTC).
constexpr int64_t kStart = 1362474422;

// A temporary folder for the logs and the scratch file; the process's
// "now" and start time are set explicitly, never read from the clock.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Make());
    dir_ = folder_.Path();
    SetLogScratchPath((dir_ + "/tmp_log").c_str());
    // Boot lines carry the start time, 100 seconds before 09:07:02, which is 09:05:22.
    Node().startTime = kStart - 100;
    SetProcessNow(kStart);
  }
  void TearDown() override {
    // Closes the files before the folder is removed and keeps records from reaching the next test.
    ClearOpenLogFiles();
    SetLogScratchPath("tmp_log");
    folder_.Remove();
  }
  std::string Path(const char* name) { return dir_ + "/" + name; }
  // Some tests read a log whose record is still open, so they also rely on each entry having been
  // flushed by the writer.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // A freed record stays in the list with an empty path, so it does not match here; null means
  // that no record is in use for the path.
  static LogFile* RecordOf(const std::string& path) {
    for (LogFile* r = OpenLogFiles; r != nullptr; r = r->next)
      if (path == r->path) return r;
    return nullptr;
  }
  bool Log(const std::string& path, const char* data, bool control = false) {
    return WriteSourceLog(path.c_str(), "op1", "au", data, std::strlen(data),
                          control);
  }
  // An entry of exactly `length` bytes, numbered by its time; the author
  // field is padded so that the text stays as given.
  static std::string Entry(int n, std::size_t length, const char* text = "x") {
    char head[64];
    // The number is spread over minutes and seconds, so entry 81 is stamped 09:01:21.
    std::snprintf(head, sizeof head, "05.03.2013 09:%02d:%02d op1 au",
                  n / 60 % 60, n % 60);
    std::string tail = std::string(" <") + text + "\n";
    std::string entry = head;
    // The length must cover head and tail, or the unsigned subtraction wraps. For 100 bytes and
    // the text "x" they take 26 and 4, leaving 70 dots.
    entry += std::string(length - entry.size() - tail.size(), '.');
    return entry + tail;
  }
  qv::test::TempFolder folder_;
  std::string dir_;
};

TEST_F(LogFileTest, BootLineOnlyBeforeTheFirstEntryOfANewRecord) {
  std::string path = Path("op1.cdc.log");
  ASSERT_TRUE(Log(path, "set o1 1"));
  SetProcessNow(kStart + 1);
  ASSERT_TRUE(Log(path, "set o1 0\n"));
  EXPECT_EQ(
      "05.03.2013 09:05:22 none <cfgboot\n"
      "05.03.2013 09:07:02 op1 au <set o1 1\n"
      "05.03.2013 09:07:03 op1 au <set o1 0\n",
      Read(path));
  LogFile* record = RecordOf(path);
  ASSERT_NE(nullptr, record);
  // The time of the latest entry is kept, not that of the opening; the idle time is counted from
  // it.
  EXPECT_EQ(kStart + 1, record->lastWrite);
  EXPECT_EQ(kLogLimit, record->limit);
  EXPECT_EQ(0, record->control);
}

TEST_F(LogFileTest, EmptyAuthorAndMultiLineData) {
  std::string path = Path("op2.ctl.log");
  // The length 26 stops before the last of the 27 characters, a line feed, yet the file must end
  // in exactly one.
  ASSERT_TRUE(WriteSourceLog(path.c_str(), "op2", "",
                             "Ok get: list :\n: in1 on\n:.\n", 26, true));
  EXPECT_EQ(
      "05.03.2013 09:05:22 none <cfgboot\n"
      "05.03.2013 09:07:02 op2  <Ok get: list :\n: in1 on\n:.\n",
      Read(path));
  EXPECT_EQ(1, RecordOf(path)->control);
}

TEST_F(LogFileTest, PathsThatDoNotFitARecordAreRefused) {
  std::string longPath = Path(std::string(70, 'p').c_str());
  ASSERT_GE(longPath.size(), static_cast<std::size_t>(kLogPathSize));
  // The refusal must come before anything is created: neither a file nor a record may be left
  // behind.
  EXPECT_FALSE(Log(longPath, "set o1 1"));
  EXPECT_FALSE(std::filesystem::exists(longPath));
  EXPECT_EQ(nullptr, OpenLogFiles);
  // 63 characters fit.
  std::string fits =
      dir_ + "/" + std::string(kLogPathSize - 1 - dir_.size() - 1, 'q');
  ASSERT_EQ(static_cast<std::size_t>(kLogPathSize - 1), fits.size());
  EXPECT_TRUE(Log(fits, "set o1 1"));
  // A file that cannot be opened is not logged either.
  EXPECT_FALSE(Log(Path("missing/op1.cdc.log"), "set o1 1"));
}

TEST_F(LogFileTest, IdleFiveSecondsStaysOpenSixIsClosedAndTheRecordReused) {
  std::string path = Path("op1.cdc.log");
  ASSERT_TRUE(Log(path, "set o1 1"));
  // The entry was written at kStart, so a file is closed once more than five seconds have passed
  // since its last entry.
  CloseIdleLogs(kStart + 5);
  LogFile* record = RecordOf(path);
  ASSERT_NE(nullptr, record);
  EXPECT_NE(nullptr, record->file);
  CloseIdleLogs(kStart + 6);
  EXPECT_EQ(nullptr, RecordOf(path));
  // The record can still be read after the close because it stays in the list, marked free by its
  // null file and empty path.
  EXPECT_EQ(nullptr, record->file);
  EXPECT_STREQ("", record->path);
  // The free record serves the next file, and as it has written before it
  // writes no boot line there.
  std::string other = Path("op3.cdc.log");
  SetProcessNow(kStart + 10);
  ASSERT_TRUE(Log(other, "set i1 1"));
  EXPECT_EQ(record, RecordOf(other));
  EXPECT_EQ(OpenLogFiles, record);
  EXPECT_EQ(nullptr, record->next);
  EXPECT_EQ("05.03.2013 09:07:12 op1 au <set i1 1\n", Read(other));
}

TEST_F(LogFileTest, DailyLogIsNamedByTheDateAndClosedAfterEachEntry) {
  ASSERT_TRUE(WriteDailyLog(dir_.c_str(), "op1", "", "dk 1", 4));
  std::string path = Path("20130305.dkf.log");
  EXPECT_EQ(
      "05.03.2013 09:05:22 none <cfgboot\n"
      "05.03.2013 09:07:02 op1  <dk 1\n",
      Read(path));
  ASSERT_NE(nullptr, OpenLogFiles);
  // Unlike a source log, the daily log frees its record at once, without waiting for
  // CloseIdleLogs.
  EXPECT_STREQ("", OpenLogFiles->path);
  EXPECT_EQ(nullptr, OpenLogFiles->file);
  SetProcessNow(kStart + 86400);
  ASSERT_TRUE(WriteDailyLog(dir_.c_str(), "op1", "", "dk 2", 4));
  EXPECT_EQ("06.03.2013 09:07:02 op1  <dk 2\n", Read(Path("20130306.dkf.log")));
  // The second day's file took over the same record, so the list still has one member and that
  // file has no boot line.
  EXPECT_EQ(nullptr, OpenLogFiles->next);
}

TEST_F(LogFileTest, ReadLogEntrySkipsForeignLinesAndReadsWholeReplies) {
  std::string path = Path("entries.log");
  Write(path,
        "short <\n"                             // under 21 characters
        "xx.03.2013 09:07:02 op1 au <nope\n"    // no digits in front
        "05.03.2013 09:07:02 op1 au no mark\n"  // no " <"
        "05.03.2013 09:07:02 op1 au <set o1 1\n"
        "noise between the entries\n"
        "05.03.2013 09:07:03 op2  <Ok get: list :\n"
        ": in1 on\n"
        ": out2 off\n"
        ":.\n"
        "05.03.2013 09:07:04 op3 x <Ok get: list :\n"
        ": in1 on\n");
  std::FILE* file = std::fopen(path.c_str(), "r");
  ASSERT_NE(nullptr, file);
  char head[kLogLineSize];
  char text[kLogWorkSize];
  ASSERT_TRUE(ReadLogEntry(file, head, sizeof head, text, sizeof text));
  // The head ends before " <". With an empty author it keeps the blank after the login, as the
  // second entry shows.
  EXPECT_STREQ("05.03.2013 09:07:02 op1 au", head);
  EXPECT_STREQ("set o1 1\n", text);
  ASSERT_TRUE(ReadLogEntry(file, head, sizeof head, text, sizeof text));
  EXPECT_STREQ("05.03.2013 09:07:03 op2 ", head);
  // A listing reply runs over several lines, up to and including the line ":.".
  EXPECT_STREQ("Ok get: list :\n: in1 on\n: out2 off\n:.\n", text);
  // A reply cut off by the end of the file is no entry.
  EXPECT_FALSE(ReadLogEntry(file, head, sizeof head, text, sizeof text));
  EXPECT_FALSE(ReadLogEntry(file, head, sizeof head, text, sizeof text));
  std::fclose(file);
}

TEST_F(LogFileTest, ReadLogEntryCutsLongLinesAndStaysInStep) {
  std::string path = Path("long.log");
  std::string longText(500, 'L');
  Write(path, "05.03.2013 09:07:02 op1 au <" + longText + "\n" +
                  "05.03.2013 09:07:03 op1 au <next\n");
  std::FILE* file = std::fopen(path.c_str(), "r");
  ASSERT_NE(nullptr, file);
  char head[kLogLineSize];
  char text[64];
  ASSERT_TRUE(ReadLogEntry(file, head, sizeof head, text, sizeof text));
  EXPECT_EQ(std::string(63, 'L'), text);  // cut to the caller's buffer
  // The rest of the long line must have been skipped, or this call would not find the next entry.
  ASSERT_TRUE(ReadLogEntry(file, head, sizeof head, text, sizeof text));
  EXPECT_STREQ("05.03.2013 09:07:03 op1 au", head);
  EXPECT_STREQ("next\n", text);
  std::fclose(file);
  // The line itself is taken as its first 198 characters and a line feed.
  file = std::fopen(path.c_str(), "r");
  char big[kLogWorkSize];
  ASSERT_TRUE(ReadLogEntry(file, head, sizeof head, big, sizeof big));
  // Head and " <" take 28 of the 198 characters, which leaves 170 letters before the line feed.
  EXPECT_EQ(std::string(198 - 28, 'L') + "\n", big);
  std::fclose(file);
}

TEST_F(LogFileTest, PlainLogOverTheLimitLosesItsOldestThirdWhenClosed) {
  std::string path = Path("op1.cdc.log");
  std::string old;
  for (int i = 0; i < 299; ++i) old += Entry(i, 100);
  Write(path, old);
  // Appending does not shorten the file, even over the limit; that happens when CloseIdleLogs
  // closes it.
  ASSERT_TRUE(Log(path, "set o1 1"));  // opens it: about 30,000 bytes now
  std::string before = Read(path);
  ASSERT_GT(before.size(), 29900u);
  CloseIdleLogs(kStart + 6);
  // Byte 8,192 lies in entry 81 (8,100..8,199); entry 82 is the first that
  // begins after it and goes too, so the file now starts with entry 83.
  EXPECT_EQ(before.substr(8300), Read(path));
  EXPECT_EQ(nullptr, RecordOf(path));
  EXPECT_FALSE(std::filesystem::exists(Path("tmp_log")));
}

TEST_F(LogFileTest, PlainLogUnderTheLimitIsOnlyClosed) {
  std::string path = Path("op1.cdc.log");
  std::string old;
  // 239 entries make 23,900 bytes, and the boot line and the new entry add 71, which stays below
  // the limit.
  for (int i = 0; i < 239; ++i) old += Entry(i, 100);
  Write(path, old);
  ASSERT_TRUE(Log(path, "set o1 1"));
  std::string before = Read(path);
  ASSERT_LT(before.size(), static_cast<std::size_t>(kLogLimit));
  CloseIdleLogs(kStart + 6);
  EXPECT_EQ(before, Read(path));
  EXPECT_EQ(nullptr, RecordOf(path));
}

TEST_F(LogFileTest, ControlLogIsCompactedIntoASummaryAndTheNewerEntries) {
  std::string path = Path("op1.ctl.log");
  std::string old;
  // 300 entries of 100 bytes, of which the first 82 end at byte 8,200.
  for (int i = 0; i < 300; ++i) {
    // Entries 3, 10 and 40 lie in the part to be summarised. Entry 90 begins at byte 9,000, so its
    // in4 state must be missing from the summary and its line kept as it is.
    const char* text = "x";
    if (i == 3) text = "Ok get: in3 on";
    if (i == 10) text = "?get: out2 err";
    if (i == 40) text = "pump autonomous";
    if (i == 90) text = "Ok get: in4 on";  // after the first 8 KB
    old += Entry(i, 100, text);
  }
  // One multi-line reply in the summarised part.
  std::string reply =
      "05.03.2013 08:00:00 op1 au <Ok get: list :\n: in1 off\n:.\n";
  // The reply takes 56 bytes of entry 20, and 43 dashes with the old line feed fill the rest. The
  // entries after it keep their offsets, and the dashes form a line that is no entry.
  old.replace(2000, reply.size(), reply);
  old.replace(2000 + reply.size(),
              100 - reply.size() - 1 /* keep the entry's line feed */,
              std::string(100 - reply.size() - 1, '-'));
  Write(path, old);
  ASSERT_EQ(30000u, old.size());
  LogFile* record = nullptr;
  ASSERT_TRUE(Log(path, "on 1", true));
  record = RecordOf(path);
  std::string before = Read(path);
  CloseIdleLogs(kStart + 6);
  // Entry 81 (09:01:21) is the last read: it ends at byte 8,200.
  std::string expected =
      "05.03.2013 09:01:21 none <Ok get: list :\n"
      ": in1 off\n"
      ": in3 on\n"
      ": ?out2 err\n"
      ":.\n"
      "05.03.2013 09:01:21 none <pump autonomous\n" +
      before.substr(8200);
  EXPECT_EQ(expected, Read(path));
  EXPECT_EQ(nullptr, RecordOf(path));
  EXPECT_STREQ("", record->path);
  EXPECT_FALSE(std::filesystem::exists(Path("tmp_log")));
}

TEST_F(LogFileTest, CompactionKeepsARemainderLargerThanTheWorkBuffer) {
  std::string path = Path("op1.ctl.log");
  std::string old;
  for (int i = 0; i < 500; ++i) old += Entry(i, 100);  // 50,000 bytes
  Write(path, old);
  ASSERT_TRUE(Log(path, "on 1", true));
  std::string before = Read(path);
  CloseIdleLogs(kStart + 6);
  std::string after = Read(path);
  // None of these entries reports a state, so the summary is an empty listing without an
  // autonomous entry.
  std::string summary = "05.03.2013 09:01:21 none <Ok get: list :\n:.\n";
  EXPECT_EQ(summary + before.substr(8200), after);
  // Confirms the premise of the test: the part to be kept does not fit the work buffer at once, so
  // copying it takes more than one round.
  ASSERT_GT(before.size() - 8200, kLogWorkSize);
}

TEST_F(LogFileTest, ControlLogUnderTheLimitIsOnlyClosed) {
  std::string path = Path("op1.ctl.log");
  ASSERT_TRUE(Log(path, "on 1", true));
  std::string before = Read(path);
  CloseIdleLogs(kStart + 6);
  // A short control log gets no summary; being idle alone does not change its contents.
  EXPECT_EQ(before, Read(path));
  EXPECT_EQ(nullptr, RecordOf(path));
}

}  // namespace
}  // namespace qv

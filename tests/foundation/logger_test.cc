/*
 * Checks the logger from the outside: lines go in through Log or Write, and the tests compare what
 * arrives in the log file, on stderr and in the ring of recent lines. A fixed time source makes
 * the stamp constant, so whole lines can be compared as exact text. The time source and the
 * process logger are shared by the whole process, which is why the fixture puts both back after
 * each test. The remaining cases cover level filtering, rotation into numbered generations and the
 * cutting of long lines.
 */
#include "foundation/logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/time.h"
#include "tests/support/temp_folder.h"

namespace qv {
namespace {

// 5 March 2013 09:07:02 UTC; the tests run with TZ=UTC.
int64_t FixedTime() { return 1362474422; }
const char kStamp[] = "05.03.2013 09:07:02";

// A file that cannot be opened reads as an empty text, so tests that need a file to be absent ask
// Exists instead.
std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held. The stream closes on return, so the text is in the file before the
// logger next looks at it.
void WriteAll(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary);
  out << text;
}

bool Exists(const std::string& name) { return std::filesystem::exists(name); }

std::string Recent(const Logger& logger, bool errorsOnly = false) {
  // One byte more for each line of the ring, because the read-back adds a newline to a line that
  // was cut when stored.
  char text[Logger::kRecentTextSize + Logger::kRecentCount];
  logger.RecentLines(text, sizeof text, errorsOnly);
  return text;
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Make());
    dir_ = folder_.Path();
    SetTimeSourceForTest(FixedTime);
  }
  void TearDown() override {
    ResetTimeSource();
    // A test may register a logger that is a local of its own body and gone by now; clearing the
    // pointer keeps later tests from logging through it.
    SetProcessLogger(nullptr);
    folder_.Remove();
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  test::TempFolder folder_;
  std::string dir_;
};

TEST_F(LoggerTest, TagsAreSevenCharactersWide) {
  const char* tags[] = {"[]",      "[panic]", "[error]",
                        " [warn]", " [info]", "[debug]"};
  for (int level = 0; level <= 5; ++level)
    EXPECT_STREQ(Logger::Tag(level), tags[level]);
  // Starts at 1 because the tag of level 0 is just "[]", two characters long.
  for (int level = 1; level <= 5; ++level)
    EXPECT_EQ(std::string(Logger::Tag(level)).size(), 7u);
}

// A level outside 0 to 5 is not clamped to the nearer end: both -1 and 9 become 4. The constructor
// follows the same rule.
TEST_F(LoggerTest, SetLevelKeepsZeroToFiveAndOtherwiseFour) {
  Logger logger(4, nullptr, 1000);
  struct Case {
    int given;
    int kept;
  } cases[] = {{0, 0}, {1, 1}, {5, 5}, {9, 4}, {-1, 4}, {6, 4}};
  for (const Case& c : cases) {
    logger.SetLevel(c.given);
    EXPECT_EQ(logger.Level(), c.kept) << c.given;
  }
  EXPECT_EQ(Logger(9, nullptr, 1).Level(), 4);
  // A null logger reports level 0, the level at which nothing is written.
  EXPECT_EQ(Logger::GetLevel(nullptr), 0);
}

TEST_F(LoggerTest, LineHasStampTagAndTextAndLevelsFilter) {
  std::string file = Path("net.log");
  Logger logger(4, file.c_str(), 200000);
  ASSERT_STREQ(logger.FileName(), file.c_str());
  Logger::Log(&logger, kLogInfo, "hello %d", 7);
  Logger::Log(&logger, kLogDebug, "dropped");
  Logger::Log(&logger, kLogError, "bad");
  Logger::Log(&logger, kLogAlways, "always");
  // A space stands between stamp and tag, and the info tag brings a blank of its own, hence two
  // blanks before "[info]" and one before "[error]". The debug line is above level 4 and reaches
  // neither the file nor the ring.
  std::string expected = std::string(kStamp) + "  [info]: hello 7\n" + kStamp +
                         " [error]: bad\n" + kStamp + " []: always\n";
  // The logger is still alive here, so its lines must reach the file without waiting for its
  // destructor.
  EXPECT_EQ(ReadAll(file), expected);
  EXPECT_EQ(Recent(logger), expected);
}

// Level 0 is a full off switch, not just the lowest threshold: even a kLogAlways line is dropped.
TEST_F(LoggerTest, LevelZeroWritesNothingNotEvenTheRing) {
  std::string file = Path("quiet.log");
  Logger logger(0, file.c_str(), 200000);
  Logger::Log(&logger, kLogAlways, "a");
  Logger::Log(&logger, kLogPanic, "b");
  logger.Write("c", kLogPanic);
  EXPECT_FALSE(Exists(file));  // no file is even opened at level 0
  EXPECT_EQ(Recent(logger), "");
}

TEST_F(LoggerTest, AbsentLoggerIsAccepted) {
  Logger::Log(nullptr, kLogPanic, "nobody listens %s", "here");
  SetProcessLogger(nullptr);
  Logger::Log(kLogPanic, "nor here");
  EXPECT_EQ(ProcessLogger(), nullptr);
}

TEST_F(LoggerTest, ProcessLoggerTakesTheShortForm) {
  std::string file = Path("proc.log");
  Logger logger(4, file.c_str(), 200000);
  SetProcessLogger(&logger);
  EXPECT_EQ(ProcessLogger(), &logger);
  Logger::Log(kLogWarn, "w%s", "arn");
  EXPECT_EQ(ReadAll(file), std::string(kStamp) + "  [warn]: warn\n");
}

TEST_F(LoggerTest, FileThatCannotBeOpenedFallsBackToStderr) {
  std::string file = Path("no/such/folder/x.log");
  // Capturing starts before the logger is made, so the notice is caught whether the file is opened
  // at once or at the first line.
  testing::internal::CaptureStderr();
  Logger logger(4, file.c_str(), 200000);
  Logger::Log(&logger, kLogInfo, "to stderr");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(logger.FileName(), nullptr);
  EXPECT_EQ(err, "Could not open file '" + file + "', using stderr.\n" +
                     kStamp + "  [info]: to stderr\n");
  EXPECT_EQ(logger.FileSize(), 0);
}

// The size is checked before a line is written: 101 bytes exceed the maximum of 100, so the old
// content moves away and the new line starts a fresh file.
TEST_F(LoggerTest, FileOverTheMaximumMovesToGenerationOneFirst) {
  std::string file = Path("net.log");
  WriteAll(file, std::string(101, 'x'));
  Logger logger(4, file.c_str(), 100);
  logger.Write("next", kLogInfo);
  EXPECT_EQ(ReadAll(Path("net.lo1")), std::string(101, 'x'));
  EXPECT_EQ(ReadAll(file), std::string(kStamp) + "  [info]: next\n");

  // Exactly at the maximum: no rotation.
  WriteAll(file, std::string(100, 'y'));
  logger.Write("more", kLogInfo);
  EXPECT_EQ(ReadAll(file).substr(0, 100), std::string(100, 'y'));
  // Another rotation would have pushed net.lo1 on to net.lo2.
  EXPECT_FALSE(Exists(Path("net.lo2")));
}

// The stamp alone has 19 characters, so any line exceeds the maximum of 10 and the next write
// moves it. After five writes "one" has dropped out past generation 3. The expected names also
// need a folder path without a dot, since a dot there would change how the generation is named.
TEST_F(LoggerTest, RotationKeepsThreeGenerations) {
  std::string file = Path("trace");
  Logger logger(4, file.c_str(), 10);
  for (const char* text : {"one", "two", "three", "four", "five"})
    logger.Write(text, kLogInfo);  // each line rotates the one before
  EXPECT_NE(ReadAll(file).find("five"), std::string::npos);
  EXPECT_NE(ReadAll(Path("trace.1")).find("four"), std::string::npos);
  EXPECT_NE(ReadAll(Path("trace.2")).find("three"), std::string::npos);
  EXPECT_NE(ReadAll(Path("trace.3")).find("two"), std::string::npos);
  EXPECT_FALSE(Exists(Path("trace.4")));
}

// A dot anywhere in the path selects replacement of the last character, even a dot in a folder
// name as in "a.b/log". Without a dot, a dot and the digit are appended. In "x." the dot is itself
// the last character and is replaced.
TEST_F(LoggerTest, GenerationNamesReplaceTheLastCharacterOrAddADigit) {
  struct Case {
    const char* file;
    int k;
    const char* name;
  } cases[] = {
      {"net.log", 1, "net.lo1"}, {"net.log", 3, "net.lo3"},
      {"trace", 2, "trace.2"},   {"a.b/log", 1, "a.b/lo1"},
      {"x.", 1, "x1"},
  };
  for (const Case& c : cases) {
    char name[32];
    Logger::GenerationName(name, sizeof name, c.file, c.k);
    EXPECT_STREQ(name, c.name) << c.file;
  }
}

// Builds the text expected from the ring for lines from to to, both included.
std::string Numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i)
    s += std::string(kStamp) + "  [info]: line " + std::to_string(i) + "\n";
  return s;
}

TEST_F(LoggerTest, RingHoldsTheLastFiftyLinesOldestFirst) {
  testing::internal::CaptureStderr();  // no file: lines go to stderr
  Logger logger(4, nullptr, 100000);
  for (int i = 1; i <= 3; ++i) Logger::Log(&logger, kLogInfo, "line %d", i);
  EXPECT_EQ(Recent(logger), Numbered(1, 3));
  for (int i = 4; i <= 50; ++i) Logger::Log(&logger, kLogInfo, "line %d", i);
  EXPECT_EQ(Recent(logger), Numbered(1, 50));
  Logger::Log(&logger, kLogInfo, "line %d", 51);
  EXPECT_EQ(Recent(logger), Numbered(2, 51));
  // Goes round the ring more than once more: of 130 lines the last 50 are 81 to 130.
  for (int i = 52; i <= 130; ++i) Logger::Log(&logger, kLogInfo, "line %d", i);
  EXPECT_EQ(Recent(logger), Numbered(81, 130));
  testing::internal::GetCapturedStderr();
}

TEST_F(LoggerTest, ErrorFilterKeepsOnlyErrorLines) {
  testing::internal::CaptureStderr();
  Logger logger(5, nullptr, 100000);
  Logger::Log(&logger, kLogInfo, "fine");
  Logger::Log(&logger, kLogError, "broken");
  Logger::Log(&logger, kLogDebug, "detail");
  // The filter looks for "[error" in the stored text and not at the level, so this info line
  // passes it too.
  Logger::Log(&logger, kLogInfo, "text with [error inside");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Recent(logger, true), std::string(kStamp) + " [error]: broken\n" +
                                      kStamp +
                                      "  [info]: text with [error inside\n");
}

// Stamp, tag and separators take 29 characters, so the 99 kept in the ring hold 70 of the 150
// letters. The file gets the whole line.
TEST_F(LoggerTest, LongLineIsWholeInTheFileAndCutInTheRing) {
  std::string file = Path("long.log");
  Logger logger(4, file.c_str(), 200000);
  std::string text(150, 'z');
  logger.Write(text.c_str(), kLogInfo);
  std::string line = std::string(kStamp) + "  [info]: " + text + "\n";
  EXPECT_EQ(ReadAll(file), line);
  // 99 characters kept; the read-back ends the cut line.
  EXPECT_EQ(Recent(logger), line.substr(0, 99) + "\n");
  logger.Write("short", kLogInfo);
  EXPECT_EQ(Recent(logger),
            line.substr(0, 99) + "\n" + kStamp + "  [info]: short\n");
}

TEST_F(LoggerTest, TextLongerThanTheLineBufferIsCutAndEndsTheLine) {
  std::string file = Path("huge.log");
  Logger logger(4, file.c_str(), 200000);
  std::string text(2000, 'q');
  Logger::Log(&logger, kLogInfo, "%s", text.c_str());
  std::string written = ReadAll(file);
  // One byte of the line buffer goes to the terminator, and the newline takes the last written
  // place, so the text is cut rather than the line end.
  EXPECT_EQ(written.size(), Logger::kLineSize - 1);
  EXPECT_EQ(written.back(), '\n');
  EXPECT_EQ(written.find('\n'), written.size() - 1);
}

TEST_F(LoggerTest, ReadBackIsCutToTheCallersBuffer) {
  testing::internal::CaptureStderr();
  Logger logger(4, nullptr, 100000);
  Logger::Log(&logger, kLogInfo, "abc");
  testing::internal::GetCapturedStderr();
  char small[8];
  // Seven characters and the terminator fill the 8 bytes; the result does not count the
  // terminator.
  EXPECT_EQ(logger.RecentLines(small, sizeof small, false), 7u);
  EXPECT_EQ(std::string(small), std::string(kStamp).substr(0, 7));
}

}  // namespace
}  // namespace qv

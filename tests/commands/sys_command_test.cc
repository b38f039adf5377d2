// The "sys" interpreter: its table, replies, files and the fakes it runs.
#include "commands/sys_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "commands/reply_buffer.h"
#include "foundation/logger.h"
#include "tests/commands/command_fixture.h"

namespace qv::test {
namespace {

class SysCommandTest : public CommandTest {
 protected:
  void TearDown() override {
    SetProcessLogger(nullptr);
    CommandTest::TearDown();
  }
  // The contexts of the two roles: a node started at kFixedNow, a netserver
  // a minute later.
  static ServiceContext NodeRole() {
    ServiceContext context;
    context.role = CommandRole::kNode;
    context.startTime = kFixedNow;
    return context;
  }
  static ServiceContext NetRole() {
    ServiceContext context;
    context.role = CommandRole::kNetserver;
    context.startTime = kFixedNow + 60;
    return context;
  }
  static std::string Node_(const char* text, bool* dir = nullptr) {
    return Reply(SysCommand(text, NodeRole()), dir);
  }
  static std::string Net(const char* text, bool* dir = nullptr) {
    return Reply(SysCommand(text, NetRole()), dir);
  }
};

TEST_F(SysCommandTest, TableMatchesWordsWholeTextsAndPrefixes) {
  struct Case {
    const char* text;
    const char* node;  // reply in the node role
    const char* net;   // reply in the netserver role
  };
  const Case cases[] = {
      // whole: nothing may follow
      {"boottime", "Ok boottime: 01.01.2013 00:00:05",
       "Ok boottime: 01.01.2013 00:01:05"},
      {"boottime now", "?unknown: boottime now", "?unknown: boottime now"},
      // the node's own report rows are not the shared interpreter's
      {"servers", "?unknown: servers", "?unknown: servers"},
      {"astat", "?unknown: astat", "?unknown: astat"},
      // word: the first word alone counts, letter case included
      {"reboot", "Ok reboot", "Ok reboot"},
      {"reboot now", "Ok reboot", "Ok reboot"},
      {"reboot:x", "Ok reboot", "Ok reboot"},
      {"reboot2", "?unknown: reboot2", "?unknown: reboot2"},
      {"Reboot", "?unknown: Reboot", "?unknown: Reboot"},
      {"version", "Ok version: 0.47 Oct 14 2013 15:09:26",
       "Ok version: 0.47 Oct 14 2013 15:09:26"},
      {"version.1", "?unknown: version.1", "?unknown: version.1"},
      {"Rmdirx a", "?unknown: Rmdirx a", "?unknown: Rmdirx a"},
      // prefix: the trailing blank belongs to the name
      {"echo hi  there", "hi  there", "hi  there"},
      {"echo   hi", "hi", "hi"},
      {"echo", "?unknown: echo", "?unknown: echo"},
      {"echoes x", "?unknown: echoes x", "?unknown: echoes x"},
      {"system", "?unknown: system", "?unknown: system"},
      {"", "?unknown: ", "?unknown: "},
      {" reboot", "?unknown:  reboot", "?unknown:  reboot"},
  };
  for (const Case& c : cases) {
    bool dir = true;
    EXPECT_EQ(Node_(c.text, &dir), c.node) << c.text;
    EXPECT_FALSE(dir) << c.text;
    EXPECT_EQ(Net(c.text, &dir), c.net) << c.text;
    EXPECT_FALSE(dir) << c.text;
  }
}

TEST_F(SysCommandTest, HelpListsTheCommandsOfTheRole) {
  EXPECT_EQ(Node_("help"),
            "Ok help :\n: boottime clock echo list log reboot remotes servers "
            "version who\n:.\n");
  EXPECT_EQ(Net("help"),
            "Ok help :\n: abons astat boottime clock echo log version\n:.\n");
}

TEST_F(SysCommandTest, EchoOfBlanksGivesNoReply) {
  EXPECT_EQ(SysCommand("echo    ", NodeRole()), 0);
  EXPECT_EQ(SysCommand("echo ", NetRole()), 0);
}

TEST_F(SysCommandTest, RmDeletesTheFirstNameAndEchoesBoth) {
  MakeFile("a");
  MakeFile("b");
  bool dir = false;
  EXPECT_EQ(Node_("Rm a b", &dir), "Ok Rm a b");
  EXPECT_TRUE(dir);
  EXPECT_FALSE(Exists("a"));
  EXPECT_TRUE(Exists("b"));
  EXPECT_EQ(Net("Rm a b", &dir), "?Rm can't_remove a b");
  EXPECT_TRUE(dir);
  // A '/' of the name is sent as a backslash and still reaches the file.
  MakeDir("sub");
  MakeFile("sub/c");
  EXPECT_EQ(Node_("Rm sub/c"), "Ok Rm sub/c");
  EXPECT_FALSE(Exists("sub/c"));
  EXPECT_EQ(Node_("Rm"), "?Rm can't_remove ");
}

TEST_F(SysCommandTest, RenTurnsSlashesInBothNamesAndRepeatsThemAsSent) {
  MakeDir("d1");
  MakeDir("d2");
  MakeFile("d1/x", "content");
  bool dir = false;
  EXPECT_EQ(Node_("Ren d1/x d2/y", &dir), "Ok Ren d1/x d2/y");
  EXPECT_TRUE(dir);
  EXPECT_FALSE(Exists("d1/x"));
  EXPECT_TRUE(Exists("d2/y"));
  EXPECT_EQ(Net("Ren nope/a \t nope/b", &dir),
            "?Ren can't_rename nope/a \t nope/b");
  EXPECT_TRUE(dir);
  EXPECT_EQ(Node_("Ren d2/y"), "?Ren can't_rename d2/y");
  EXPECT_TRUE(Exists("d2/y"));
}

TEST_F(SysCommandTest, RmdirDeletesThePlainFilesThenTheDirectory) {
  MakeDir("full");
  MakeFile("full/f1");
  MakeFile("full/f2");
  bool dir = false;
  EXPECT_EQ(Node_("Rmdir full", &dir), "Ok Rmdir full");
  EXPECT_TRUE(dir);
  EXPECT_FALSE(Exists("full"));
  // A subdirectory stays, so the directory does, but its files are gone.
  MakeDir("nested");
  MakeDir("nested/inner");
  MakeFile("nested/f");
  EXPECT_EQ(Net("Rmdir nested"), "?Rmdir can't_remove nested");
  EXPECT_FALSE(Exists("nested/f"));
  EXPECT_TRUE(Exists("nested/inner"));
  EXPECT_EQ(Node_("Rmdir", &dir), "?Rmdir can't_remove ");
  EXPECT_TRUE(dir);
  EXPECT_EQ(Node_("Rmdir "), "?Rmdir can't_remove ");
}

TEST_F(SysCommandTest, NamesLongerThan199CharactersAreRefused) {
  std::string name199(199, 'n');
  std::string name200(200, 'n');
  MakeFile(name199);
  EXPECT_EQ(Node_(("Rm " + name199).c_str()), "Ok Rm " + name199);
  bool dir = false;
  EXPECT_EQ(Node_(("Rm " + name200).c_str(), &dir), "?Rm name_too_long");
  EXPECT_TRUE(dir);
  EXPECT_EQ(Node_(("Ren a " + name200 + "x").c_str()), "?Ren name_too_long");
  EXPECT_EQ(Node_(("Ren " + std::string(5000, 'z') + " b").c_str()),
            "?Ren name_too_long");
  EXPECT_EQ(Node_(("Rmdir " + name200).c_str()), "?Rmdir name_too_long");
}

TEST_F(SysCommandTest, SystemRunsTheLineIntoTmpSystAndSendsItsOutput) {
  std::string output = "line one\nline two\n";
  Fakes::Output() = &output;
  EXPECT_EQ(Node_("system ls -l"), "Ok system ls -l\r\nline one\nline two\n");
  ASSERT_EQ(Fakes::Commands().size(), 1u);
  EXPECT_EQ(Fakes::Commands()[0], "ls -l >tmp_syst");
  // Nothing printed: the head alone.
  std::string nothing;
  Fakes::Output() = &nothing;
  EXPECT_EQ(Net("system true"), "Ok system true\r\n");
  // No output file at all: the head alone too.
  Fakes::Output() = nullptr;
  DeleteFile("tmp_syst");
  EXPECT_EQ(Net("system true"), "Ok system true\r\n");
}

TEST_F(SysCommandTest, SystemLineLongerThan189CharactersIsNotRun) {
  std::string fits(189, 'e');
  EXPECT_EQ(Node_(("system " + fits).c_str()).substr(0, 10), "Ok system ");
  ASSERT_EQ(Fakes::Commands().size(), 1u);
  EXPECT_EQ(Fakes::Commands()[0].size(), 199u);
  for (size_t length : {190u, 400u, 60000u}) {
    std::string text = "system " + std::string(length, 'e');
    EXPECT_EQ(Node_(text.c_str()), "?system command_too_long") << length;
  }
  EXPECT_EQ(Fakes::Commands().size(), 1u);
}

TEST_F(SysCommandTest, SystemOutputIsCutAtTheReplyBuffer) {
  std::string output(100000, 'o');
  Fakes::Output() = &output;
  ReplyBuffer()[kReportSize] = 'G';
  int32_t n = SysCommand("system big", NodeRole());
  // The head (16 bytes) and at most 64,512 bytes of output, never past the
  // buffer's 64,520 bytes.
  EXPECT_EQ(n, kReportSize);
  EXPECT_EQ(std::string(ReplyBuffer(), 16), "Ok system big\r\no");
  EXPECT_EQ(ReplyBuffer()[kReportSize], '\0');
}

TEST_F(SysCommandTest, ClockSetsOnlyCheckedDigitsAndSeparators) {
  EXPECT_EQ(Node_("clock 14.10.2013 15:09:26"),
            "Ok clock: 01.01.2013 00:00:05");
  EXPECT_EQ(Net("clock 14/10/2013-15:09"), "Ok clock: 01.01.2013 00:00:05");
  ASSERT_EQ(Fakes::Clocks().size(), 2u);
  EXPECT_EQ(Fakes::Clocks()[0], "14-10-2013 15:09:26");
  EXPECT_EQ(Fakes::Clocks()[1], "14-10-2013 15:09");
  // Without a value, or with anything but digits and separators, or too
  // long: the clock is left alone and the reply still gives the time.
  const char* refused[] = {
      "clock",
      "clock now",
      "clock 14.10.2013",
      "clock 14.10.2013 ",
      "clock 14.10.2013 15:09;26",
      "clock 14.10.2013 15:09:26; rm -rf x",
      "clock 14.10.2013 15:09:26 x",
      "clock 14.10.2013 $(reboot)",
      "clock 14.10.2013T15:09:26",
      "clock 14.10.2013 15:09:26\n",
      "clock 1'.10.2013 15:09:26",
  };
  for (const char* text : refused)
    EXPECT_EQ(Node_(text), "Ok clock: 01.01.2013 00:00:05") << text;
  std::string longTime = "clock 14.10.2013 " + std::string(76, '1');
  EXPECT_EQ(Node_(longTime.c_str()), "Ok clock: 01.01.2013 00:00:05");
  // A time part of 75 characters still makes a "time" line of 80: the
  // argument is copied whole before it is checked further.
  std::string longestTime = "clock 14.10.2013 " + std::string(75, '1');
  EXPECT_EQ(Node_(longestTime.c_str()), "Ok clock: 01.01.2013 00:00:05");
  EXPECT_EQ(Fakes::Clocks().size(), 2u);
}

TEST_F(SysCommandTest, LogCopiesTheRingAndFiltersErrors) {
  EXPECT_EQ(SysCommand("log", NodeRole()), 0);  // no logger
  Logger logger(5, (root_ + "/test.log").c_str(), 1000000);
  SetProcessLogger(&logger);
  EXPECT_EQ(SysCommand("log error", NodeRole()), 0);  // nothing yet
  logger.Write("first", kLogInfo);
  logger.Write("broken", kLogError);
  logger.Write(std::string(150, 'L').c_str(), kLogInfo);
  std::string all = Net("log");
  EXPECT_NE(all.find(" [info]: first\n"), std::string::npos) << all;
  EXPECT_NE(all.find("[error]: broken\n"), std::string::npos) << all;
  // The long line was kept as its first 99 characters (the logger may give
  // a line feed back behind a cut line).
  std::string last = all.substr(all.rfind("\n", all.size() - 2) + 1);
  if (last.back() == '\n') last.pop_back();
  EXPECT_EQ(last.size(), 99u) << all;
  for (const char* text : {"log error", "log errors", "log  error"}) {
    std::string errors = Node_(text);
    EXPECT_EQ(errors.find("first"), std::string::npos) << text;
    EXPECT_NE(errors.find("[error]: broken\n"), std::string::npos) << text;
    EXPECT_EQ(errors.back(), '\n') << text;
  }
  EXPECT_EQ(Node_("logs"), "?unknown: logs");
}

TEST(ReplyWriterTest, FormsAndCuts) {
  char buffer[32];
  ReplyWriter reply(buffer, sizeof buffer);
  reply.Refuse("Rm", "can't remove", "a b");
  EXPECT_STREQ(buffer, "?Rm can't_remove a b");
  reply.Truncate(0);
  reply.ListHead("remotes");
  reply.ListEnd();
  EXPECT_STREQ(buffer, "Ok remotes :\n:.\n");
  EXPECT_FALSE(reply.Cut());
  reply.Truncate(0);
  reply.Ok("Rm", std::string(100, 'x').c_str());
  EXPECT_EQ(reply.Length(), 31);
  EXPECT_TRUE(reply.Cut());
  EXPECT_EQ(buffer[31], '\0');
  reply.Format("%s", "more");
  EXPECT_EQ(reply.Length(), 31);
}

// Whole list lines only, and the list's end always has room: the first
// line that would crowd it out is left out, and so is every line after it.
TEST(ReplyWriterTest, ListLinesLeaveRoomForTheEnd) {
  char buffer[32];
  ReplyWriter reply(buffer, sizeof buffer);
  reply.ListHead("abons");                          // 11 bytes
  EXPECT_TRUE(reply.ListLine(": a 1\n", 6));        // 17
  EXPECT_TRUE(reply.ListLine(": bb 22222\n", 11));  // 28: the end just fits
  EXPECT_FALSE(reply.ListLine(":\n", 2));
  EXPECT_FALSE(reply.ListLine("", 0));  // full stays full
  reply.ListEnd();
  EXPECT_STREQ(buffer, "Ok abons :\n: a 1\n: bb 22222\n:.\n");
  EXPECT_TRUE(reply.Cut());
}

}  // namespace
}  // namespace qv::test

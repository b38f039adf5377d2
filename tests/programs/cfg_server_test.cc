/*
 * Checks which messages the configuration server logs, how it builds its answers and what its
 * event handler reports. The filter tests call the text filters directly, while the CfgMessageTest
 * cases pass a whole message through CfgMessage and read the resulting file from a temporary
 * folder. Log directory, open log records, source states and process time are shared by the whole
 * process, so the fixture sets them up before each case. Log() closes the open records before it
 * reads a file.
 */
#include "programs/cfg_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/reply_buffer.h"
#include "foundation/file_time.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "netserver/server_state.h"
#include "node/node_state.h"
#include "platform/time.h"
#include "programs/control_state.h"
#include "programs/log_file.h"
#include "tests/support/temp_folder.h"

namespace qv {
namespace {

// Near misses stand beside accepted words: "cob" is logged but "cobr" is not, and "settle o1"
// shows that "set" must be a word of its own. A leading "Ok ", "?" or "@" is passed over, "Ok:" is
// not.
TEST(CfgFilterTest, CdcLogsSetWordsOfTheNamedKinds) {
  struct Case {
    const char* text;
    bool logged;
  };
  const Case cases[] = {
      {"set o1 1", true},    {"set ov 1", true},  {"set ob 1", false},
      {"set cobr 1", false}, {"set cob 1", true}, {"set c2 1", true},
      {"Ok set i3 1", true}, {"?set u1", true},   {"@set u1", true},
      {"Ok set  x1", false}, {"get o1", false},   {"settle o1", false},
      {"set", false},        {"", false},         {"Ok: set i1", false},
      {"Ok  set i1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.logged, CdcFilter(c.text)) << c.text;
}

// A refusal here is not final: CfgMessage still logs "Ok get: in3 on" when it changes the stored
// state of the channel. "Ok stopped" passes because it begins with "stop" after the "Ok ", while "
// on" fails on its leading blank.
TEST(CfgFilterTest, CtlLogsQuestionsAndSwitchingAtOnce) {
  struct Case {
    const char* text;
    bool logged;
  };
  const Case cases[] = {
      {"on 3", true},          {"off 3", true},   {"pulse 2", true},
      {"start", true},         {"stop", true},    {"?", true},
      {"?get: in3 err", true}, {"Ok on 3", true}, {"Ok get: in3 on", false},
      {"get in3", false},      {"o", false},      {"", false},
      {"Ok stopped", true},    {" on", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.logged, CtlFilter(c.text)) << c.text;
}

// The refusal needs the longer word: "speakerpv" fails with or without "Ok ", yet "speaker" and
// "speake" pass. "Okdk" fails for want of the blank after "Ok".
TEST(CfgFilterTest, DkfLogsAllButTheSpeakerWord) {
  struct Case {
    const char* text;
    bool logged;
  };
  const Case cases[] = {
      {"speakerpv 1", false},
      {"speaker 1", true},
      {"speake", true},
      {"dk 1", true},
      {"dkx", true},
      {"set 1", true},
      {"Ok speakerpv", false},
      {"Ok ?dk 2", true},
      {"@speaker", true},
      {"Ok dk", true},
      {"spea", false},
      {"d", false},
      {"", false},
      {"Okdk", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.logged, DkfFilter(c.text)) << c.text;
}

constexpr int64_t kStart = 1362474422;  // 05.03.2013 09:07:02 UTC

// Messages as delivery hands them, logged into a temporary folder.
class CfgMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Make());
    dir_ = folder_.Path();
    std::filesystem::create_directory(dir_ + "/logs");
    // The directory is given with a backslash but Log() reads it with '/', so on a POSIX system
    // the entries are found only if the separator is converted.
    SetCfgLogsDirectory((dir_ + "\\logs").c_str());
    SetLogScratchPath((dir_ + "/tmp_log").c_str());
    // 100 seconds before 09:07:02 is 09:05:22, the time expected in each "cfgboot" line.
    Node().startTime = kStart - 100;
    SetProcessNow(kStart);
    // A state left by an earlier case would make a first "Ok get:" line look unchanged, and it
    // would not be logged.
    ClearSourceStates();
  }
  void TearDown() override {
    // Closes the logs before their folder is removed; the calls after it put the process-wide
    // paths back for later tests.
    ClearOpenLogFiles();
    ClearSourceStates();
    SetLogScratchPath("tmp_log");
    SetCfgLogsDirectory("logs");
    SetWorkDirectoryText(nullptr);
    folder_.Remove();
  }
  void Deliver(const char* type, const char* data,
               const char* source = "op1#AbC", const char* author = "") {
    std::string copy = data;
    std::vector<char> bytes(copy.begin(), copy.end());
    // The terminating zero is added for readers of C strings and is not counted in view.length.
    // The bytes live only until Deliver returns.
    bytes.push_back(0);
    QVMsg view{};
    view.length = static_cast<int32_t>(copy.size());
    view.type = type;
    view.source = source;
    view.author = author;
    view.destination = "cfg1";
    view.data = bytes.data();
    CfgMessage(&view);
  }
  // A file that does not exist reads as an empty string, so a missing log shows up as a failed
  // comparison.
  std::string Log(const char* name) {
    ClearOpenLogFiles();  // flushes and closes what is open
    std::ifstream in(dir_ + "/logs/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  qv::test::TempFolder folder_;
  std::string dir_;
};

// Source and author are cut at '#', so "op7#Xyz" is written as "op7"; an empty author leaves two
// blanks before '<'. Data that already ends in a line feed gets no second one.
TEST_F(CfgMessageTest, CdcSettingsGoToTheSourcesLogNamedByItsLogin) {
  Deliver("cdc", "set o1 1", "op1#AbC", "op7#Xyz");
  Deliver("cdc", "set ob 1");
  Deliver("cdc", "Ok set i2 0\n");
  EXPECT_EQ(
      "05.03.2013 09:05:22 none <cfgboot\n"
      "05.03.2013 09:07:02 op1 op7 <set o1 1\n"
      "05.03.2013 09:07:02 op1  <Ok set i2 0\n",
      Log("op1.cdc.log"));
}

TEST_F(CfgMessageTest, CtlSwitchingAtOnceOtherTextsOnlyOnAChange) {
  Deliver("ctl", "on 3");
  Deliver("ctl", "on 3");
  Deliver("ctl", "Ok get: in3 on");
  Deliver("ctl", "Ok get: in3 on");
  Deliver("ctl", "Ok get: in3 off");
  Deliver("ctl", "hello");
  EXPECT_EQ(
      "05.03.2013 09:05:22 none <cfgboot\n"
      "05.03.2013 09:07:02 op1  <on 3\n"
      "05.03.2013 09:07:02 op1  <on 3\n"
      "05.03.2013 09:07:02 op1  <Ok get: in3 on\n"
      "05.03.2013 09:07:02 op1  <Ok get: in3 off\n",
      Log("op1.ctl.log"));
  // The states are kept per source.
  Deliver("ctl", "Ok get: in3 on", "op2#AbC");
  EXPECT_NE(std::string::npos, Log("op2.ctl.log").find("<Ok get: in3 on\n"));
}

// The file name comes from the date of the process time, 05.03.2013 giving "20130305"; the sender
// appears only inside the entry.
TEST_F(CfgMessageTest, DkfGoesToTheDailyLog) {
  Deliver("dkf", "speakerpv 1");
  Deliver("dkf", "dk 4 on");
  EXPECT_EQ(
      "05.03.2013 09:05:22 none <cfgboot\n"
      "05.03.2013 09:07:02 op1  <dk 4 on\n",
      Log("20130305.dkf.log"));
}

TEST_F(CfgMessageTest, OtherTypesAndLongNamesNeverOverrun) {
  Deliver("alm", "set o1 1");
  Deliver("cdcx", "set o1 1");
  Deliver("synfo", "Ok getconf: a: ");  // a reply: ignored
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/logs"));
  // Source and author logins longer than a login are cut at 31
  // characters, in the file name and in the entry alike.
  std::string longSource = std::string(60, 's') + "#AbC";
  std::string longAuthor = std::string(90, 'a');
  Deliver("cdc", "set o1 1", longSource.c_str(), longAuthor.c_str());
  std::string cut(31, 's');
  EXPECT_NE(std::string::npos,
            Log((cut + ".cdc.log").c_str())
                .find(" " + cut + " " + std::string(31, 'a') + " <set o1 1\n"));
}

TEST_F(CfgMessageTest, GetconfListsTheFilesWithBytesAndTheirChecksums) {
  SetWorkDirectoryText(dir_.c_str());
  std::string conf = dir_ + "/conf";
  std::filesystem::create_directory(conf);
  std::ofstream(conf + "/a.ini") << "123456789";
  std::ofstream(conf + "/b.ini");  // empty: left out
  std::ofstream(conf + "/c.ini") << "x";
  std::ofstream(conf + "/d..ini") << "x";  // ".." in the name: left out
  std::filesystem::create_directory(conf + "/sub");

  char out[kGetconfAnswerSize];
  int n = BuildGetconfAnswer("conf", out, sizeof out);
  std::string answer(out, n);
  const std::string head = "Ok getconf: conf: ";
  ASSERT_EQ(head, answer.substr(0, head.size()));
  std::vector<std::string> entries;
  std::istringstream words(answer.substr(head.size()));
  for (std::string w; words >> w;) entries.push_back(w);
  // Directory order is not fixed, so the entries are sorted before they are compared. The count of
  // two also shows that the folder "sub" is left out.
  std::sort(entries.begin(), entries.end());
  char crc[8];
  // Four upper-case hex digits are expected, here "2189" for the nine bytes of a.ini. For c.ini
  // just the name is checked.
  std::snprintf(crc, sizeof crc, "%04X", 0x2189);
  ASSERT_EQ(2u, entries.size()) << answer;
  EXPECT_EQ(std::string("a.ini=") + crc, entries[0]);
  EXPECT_EQ("c.ini=", entries[1].substr(0, 6));
  EXPECT_EQ(' ', answer.back());
}

TEST_F(CfgMessageTest, GetconfRefusesBlankMissingAndEscapingDirectories) {
  SetWorkDirectoryText(dir_.c_str());
  char out[kGetconfAnswerSize];
  for (const char* bad : {"", "  ", "..", "conf/../..", "/etc", "\\etc"}) {
    int n = BuildGetconfAnswer(bad, out, sizeof out);
    EXPECT_EQ("?getconf: wrong_data", std::string(out, n)) << bad;
  }
  int n = BuildGetconfAnswer("missing", out, sizeof out);
  EXPECT_EQ("?getconf can't_open ", std::string(out, n).substr(0, 20));
  // A small answer buffer takes only whole entries.
  std::filesystem::create_directory(dir_ + "/conf");
  std::ofstream(dir_ + "/conf/a.ini") << "1";
  // The head takes 18 of the 24 bytes. The entry "a.ini=" with four digits and a blank needs 11
  // more, so it is dropped whole and the head stands alone.
  n = BuildGetconfAnswer("conf", out, 24);
  EXPECT_EQ("Ok getconf: conf: ", std::string(out, n));
}

TEST_F(CfgMessageTest, CdstatAnswerNamesAddressServerAndClock) {
  SetServerName("ns1");
  // A fixed time source makes the clock line predictable: 1356998405 is five seconds after
  // midnight UTC on 01.01.2013.
  SetTimeSourceForTest([]() -> int64_t { return 1356998405; });
  int n = BuildCdstatAnswer();
  ResetTimeSource();
  SetServerName("");
  std::string answer(ReplyBuffer(), n);
  const char* address = LocalAddressText();
  // An address text that does not begin with a digit is expected to leave the IP field empty.
  std::string ip = address[0] >= '0' && address[0] <= '9' ? address : "";
  EXPECT_EQ("Ok cdstat :\n: IP " + ip +
                "\n: netserver ns1\n: clock 01.01.2013 00:00:05\n:.\n",
            answer);
}

TEST(CfgHandlerTest, EventsAreLoggedOnlyAtDebugLevel) {
  for (int level : {kLogInfo, kLogDebug}) {
    Logger logger(level, "stderr", kLogStderrMaxSize);
    SetProcessLogger(&logger);
    ::testing::internal::CaptureStderr();
    char gone[] = "op2#AbC";
    char names[] = "op3#AbC op4!xYz";
    char closed[] = "Closed by remote";
    CfgHandler(1, QV_KIND_CLOSED, closed);
    CfgHandler(2, QV_KIND_APPEARED, names);
    CfgHandler(2, QV_KIND_GONE, gone);
    CfgHandler(2, QV_KIND_NOTICE, gone);
    std::string out = ::testing::internal::GetCapturedStderr();
    // The logger is local to this pass of the loop, so the process must let go of it before it is
    // destroyed, also on the path that continues early.
    SetProcessLogger(nullptr);
    if (level == kLogInfo) {
      EXPECT_EQ("", out);
      continue;
    }
    EXPECT_NE(std::string::npos,
              out.find("[debug]: server 1: server: Closed by remote lost\n"));
    EXPECT_NE(std::string::npos,
              out.find("[debug]: Ser 2 abons connect: op3#AbC op4!xYz\n"));
    EXPECT_NE(std::string::npos,
              out.find("[debug]: Ser 2 abon lost: op2#AbC\n"));
    // Four events were sent but three lines are expected: the QV_KIND_NOTICE event writes none.
    EXPECT_EQ(3, std::count(out.begin(), out.end(), '\n')) << out;
  }
}

}  // namespace
}  // namespace qv

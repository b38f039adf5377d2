// The configuration server through the real server program: one netsrv
// process, started from a temporary run folder (a link to it beside
// netsrv.ini and netsrv.xml), runs the netserver and the cfgserver; a node
// program in C, in a folder of its own, asks the cfgserver and sends it the
// control traffic it logs.  Every process is bounded: the node stops after
// the seconds it is given, the server is ended by its id at the end of each
// test and by an alarm otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/scramble.h"
#include "foundation/text.h"
#include "tests/support/node_output.h"
#include "tests/support/run_folder.h"

namespace {

using qv::test::FreePort;
using qv::test::NodeMessage;
using qv::test::NodeOutput;

constexpr int kWaitMs = 20000;
// Longest life of a process started here, should a test fail to end it.
constexpr unsigned kAlarmSeconds = 150;

// cfg4 reads the three logged classes; ws1 is a workstation that may write
// them (and read "cdc", for the "cdstat" answer); ws2 may write none; pump1
// is a plain abonent (every right).
const char kRegistry[] =
    "<NodeConfig>\n"
    "  <Cfg login=\"cfg4\" pass=\"c4\" cdc=\"r\" ctl=\"r\" dkf=\"r\"/>\n"
    "  <Arm login=\"ws1\" pass=\"w1\" cdc=\"rw\" ctl=\"rw\" dkf=\"rw\"/>\n"
    "  <Arm login=\"ws2\" pass=\"w2\" cdc=\"r\"/>\n"
    "  <Abonent login=\"pump1\" pass=\"p1\"/>\n"
    "</NodeConfig>\n";

// In the patterns of Matches, a time text of a log line and of "cdstat":
// "DD.MM.YYYY hh:mm:ss".
const char kTime[] = "{time}";

// Whether `text` is `pattern` with each kTime in it a time text.
bool Matches(const std::string& text, const std::string& pattern) {
  static const char kShape[] = "99.99.9999 99:99:99";
  const std::size_t timeSize = sizeof kShape - 1, mark = sizeof kTime - 1;
  std::size_t at = 0, from = 0;
  for (;;) {
    const std::size_t time = pattern.find(kTime, from);
    const std::size_t literal =
        (time == std::string::npos ? pattern.size() : time) - from;
    if (text.compare(at, literal, pattern, from, literal) != 0) return false;
    at += literal;
    if (time == std::string::npos) return at == text.size();
    if (text.size() < at + timeSize) return false;
    for (std::size_t i = 0; i < timeSize; ++i) {
      const char c = text[at + i];
      if (kShape[i] == '9' ? (c < '0' || c > '9') : c != kShape[i])
        return false;
    }
    at += timeSize;
    from = time + mark;
  }
}

std::string Pattern(std::size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + static_cast<uint32_t>(size);
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 16);
  }
  return bytes;
}

std::string CrcText(const std::string& bytes) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X",
                qv::Crc16(0, bytes.data(), bytes.size()));
  return text;
}

// The date of `time` as the daily log names it (local, as the server sees
// it; UTC under the tests).
std::string DayName(std::time_t time) {
  std::tm parts{};
  localtime_r(&time, &parts);
  char name[32];
  std::strftime(name, sizeof name, "%Y%m%d.dkf.log", &parts);
  return name;
}

class CfgE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_.Create());
    dir_ = run_.dir();
    Write("netsrv.xml", kRegistry);
    std::filesystem::create_directory(dir_ + "/w");
  }

  // netsrv with both roles: the netserver "plant6" on a free port and the
  // cfgserver cfg4 logged in to it.  `option`: one more command-line
  // argument; `more`: more settings.
  void StartServer(const char* option = nullptr, const std::string& more = "") {
    port_ = FreePort();
    ASSERT_NE(port_, 0);
    std::vector<std::string> args;
    if (option != nullptr) args.push_back(option);
    ASSERT_TRUE(run_.StartServer("plant6", kAlarmSeconds,
                                 "cfg_server on\nnumber 4\npassword c4\n"
                                 "server1 localhost:" +
                                     std::to_string(port_) + " timeserver\n" +
                                     more,
                                 args, port_))
        << run_.failure();
    ASSERT_TRUE(WaitFor("srv.log", "Registered: cfg4 from 127.0.0.1"))
        << run_.ServerLog();
  }

  // Starts the node program in folder "w"; its output goes to w.out.
  void StartNode(const std::string& login, const std::string& password,
                 int seconds, const std::vector<std::string>& actions) {
    run_.StartNode(
        "w", {login, password, std::to_string(port_), "7", seconds, actions},
        "w");
  }
  // Waits for the node to stop by itself; it must have ended normally (a
  // sanitizer's report would make it fail) and the server must still run.
  void WaitNode() {
    qv::test::Child& node = run_.Process("w");
    EXPECT_TRUE(node.WaitForEnd(kWaitMs)) << "the node did not stop";
    node.Stop();
    EXPECT_EQ(node.code(), 0) << Read("w.out");
    EXPECT_FALSE(run_.serverProcess().Ended())
        << "the server has ended" << Read("srv.err");
  }

  std::string Read(const std::string& name) const { return run_.Read(name); }
  void Write(const std::string& name, const std::string& bytes) {
    run_.Write(name, bytes);
  }
  bool Exists(const std::string& name) const {
    struct stat st;
    return stat((dir_ + "/" + name).c_str(), &st) == 0;
  }
  bool WaitFor(const std::string& name, const std::string& text,
               int ms = kWaitMs) const {
    return run_.WaitFor(name, text, ms);
  }

  // The messages the node has received, in order.
  std::vector<NodeMessage> Messages() const {
    return NodeOutput(Read("w.out")).messages();
  }
  bool WaitMessages(std::size_t count) const {
    return qv::test::WaitUntil([&] { return Messages().size() >= count; },
                               kWaitMs);
  }

  // The files of the run folder that the server holds open, by their names
  // in it.
  std::set<std::string> OpenFiles() const {
    std::set<std::string> open;
    const std::string fds = "/proc/" + std::to_string(run_.server()) + "/fd";
    const std::string logs = dir_ + "/";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
      std::error_code e;
      std::string target = std::filesystem::read_symlink(entry.path(), e);
      if (!e && target.rfind(logs, 0) == 0)
        open.insert(target.substr(logs.size()));
    }
    return open;
  }

  qv::test::RunFolder run_;
  std::string dir_;
  int port_ = 0;
};

TEST_F(CfgE2ETest, GetconfListsTheFilesWithDataAndAChangedFileIsFetched) {
  std::filesystem::create_directories(dir_ + "/conf/sub");
  // b.txt spans more than one block of the checksum.
  const std::string a = "alpha\n", b = Pattern(10000, 1),
                    changed = Pattern(9000, 2);
  Write("conf/a.txt", a);
  Write("conf/b.txt", b);
  Write("conf/empty.txt", "");
  StartServer();
  StartNode("ws1", "w1", 2,
            {"w|cfg4", "s|cfg4|synfo|getconf conf",
             // Refusals and what is ignored.
             "s|cfg4|synfo|getconf", "s|cfg4|synfo|getconf nodir",
             "s|cfg4|synfo|getconf ../w", "s|cfg4|synfo|getconf c:\\conf",
             "s|cfg4|synfo|listing conf", "s|cfg4|synfo|Ok getconf: conf: ",
             // ':' separates the words as well.
             "s|cfg4|synfo|getconf:conf", "m|6|20", "x|go|30",
             "s|cfg4|synfo|getconf conf", "m|7|20", "g|cfg4|b.txt|conf/b.txt",
             "f|1|30"});
  ASSERT_TRUE(WaitMessages(6)) << Read("w.out") << Read("srv.log");
  std::filesystem::remove(dir_ + "/conf/b.txt");
  Write("conf/b.txt", changed);
  Write("w/go", "");
  WaitNode();

  const std::vector<NodeMessage> got = Messages();
  ASSERT_EQ(got.size(), 7u) << Read("w.out");
  for (const NodeMessage& m : got) {
    EXPECT_EQ(m.type, "synfo");
    EXPECT_EQ(m.source.rfind("cfg4", 0), 0u) << m.source;
    EXPECT_EQ(m.author, "ws1");
  }
  // "Ok getconf: conf: " and "name=CRC " for each file with data, in the
  // order of the listing.
  auto entries = [](const std::string& answer) {
    std::map<std::string, std::string> found;
    const std::string head = "Ok getconf: conf: ";
    if (answer.rfind(head, 0) != 0 || answer.back() != ' ') return found;
    std::istringstream words(answer.substr(head.size()));
    std::string word, rebuilt = head;
    while (words >> word) {
      std::size_t eq = word.find('=');
      found[word.substr(0, eq)] =
          eq == std::string::npos ? "" : word.substr(eq + 1);
      rebuilt += word + " ";
    }
    // Each entry is followed by exactly one blank.
    if (rebuilt != answer) found.clear();
    return found;
  };
  const std::map<std::string, std::string> before = {{"a.txt", CrcText(a)},
                                                     {"b.txt", CrcText(b)}};
  EXPECT_EQ(entries(got[0].data), before) << got[0].data;
  EXPECT_EQ(got[1].data, "?getconf: wrong_data");
  // The lister's text: the resolved directory with its trailing backslash.
  EXPECT_EQ(got[2].data, "?getconf can't_open " + dir_ + "\\nodir\\");
  EXPECT_EQ(got[3].data, "?getconf: wrong_data");
  // Only the drive letter is taken as the directory (a name of one
  // character is not resolved).
  EXPECT_EQ(got[4].data, "?getconf can't_open c");
  EXPECT_EQ(entries(got[5].data), before) << got[5].data;

  const std::map<std::string, std::string> after = {
      {"a.txt", CrcText(a)}, {"b.txt", CrcText(changed)}};
  ASSERT_NE(CrcText(b), CrcText(changed));
  EXPECT_EQ(entries(got[6].data), after) << got[6].data;
  // The changed file is fetched byte for byte.
  const std::vector<qv::test::TransferNotice> notices =
      NodeOutput(Read("w.out")).Notices();
  ASSERT_FALSE(notices.empty()) << Read("w.out");
  EXPECT_EQ(notices.back().text, "100") << Read("w.out");
  EXPECT_EQ(Read("w/b.txt"), changed);
}

TEST_F(CfgE2ETest, CdstatReportsAddressServerAndClock) {
  StartServer();
  const std::time_t before = std::time(nullptr);
  StartNode("ws1", "w1", 1,
            {"w|cfg4", "s|cfg4|cdc|cdstat", "s|cfg4|cdc|cdstat now", "m|2|20"});
  WaitNode();
  const std::time_t after = std::time(nullptr);
  const std::vector<NodeMessage> got = Messages();
  ASSERT_EQ(got.size(), 2u) << Read("w.out") << Read("srv.log");
  qv::LocalAddress();
  std::string address = qv::LocalAddressText();
  if (address.empty() || address[0] < '0' || address[0] > '9') address = "";
  for (const NodeMessage& m : got) {
    EXPECT_EQ(m.type, "cdc");
    EXPECT_EQ(m.source.rfind("cfg4", 0), 0u) << m.source;
    EXPECT_EQ(m.author, "");
    // "Ok cdstat :\n: IP <address>\n: netserver plant6\n: clock <time>\n:.\n"
    const std::string head = "Ok cdstat :\n: IP ";
    const std::string middle = "\n: netserver plant6\n: clock ";
    const std::size_t ip = m.data.rfind(head, 0) == 0 ? head.size() : 0;
    const std::size_t rest = m.data.find(middle, ip);
    ASSERT_TRUE(ip != 0 && rest != std::string::npos &&
                Matches(m.data.substr(rest + middle.size()),
                        std::string(kTime) + "\n:.\n"))
        << m.data;
    EXPECT_EQ(m.data.substr(ip, rest - ip), address);
    const std::string time = m.data.substr(rest + middle.size(), 19);
    std::tm clock{};
    ASSERT_NE(strptime(time.c_str(), "%d.%m.%Y %H:%M:%S", &clock), nullptr);
    const std::time_t at = timegm(&clock);
    EXPECT_GE(at, before - 1);
    EXPECT_LE(at, after + 1);
  }
}

TEST_F(CfgE2ETest, ControlTrafficIsLoggedByClassAndTheFilesAreClosedWhenIdle) {
  StartServer();
  const std::time_t firstDay = std::time(nullptr);
  StartNode(
      "ws1", "w1", 1,
      {"w|cfg4",
       // "cdc": settings only.
       "s|cfg4|cdc|set out1 1|op7", "s|cfg4|cdc|set ob1 1",
       "s|cfg4|cdc|Ok set in2 5", "s|cfg4|cdc|?set u3 x|op7",
       "s|cfg4|cdc|set cobr 1", "s|cfg4|cdc|get out1",
       // "ctl": commands at once, the rest when it changes the state.
       "s|cfg4|ctl|on out3|op7", "s|cfg4|ctl|Ok get: in3 on",
       "s|cfg4|ctl|Ok get: in3 on", "s|cfg4|ctl|hello",
       "s|cfg4|ctl|Ok get: list :\n: in1 on\n: out2 off\n:.\n", "s|cfg4|ctl|?x",
       // "dkf": one file a day, closed after every line.
       "s|cfg4|dkf|dk1 open|op7", "s|cfg4|dkf|speakerpv 1",
       "s|cfg4|dkf|Ok speaker 2", "s|cfg4|dkf|set 4",
       // The last lines, so the files are complete once they are there.
       "s|cfg4|cdc|set u9 end", "s|cfg4|ctl|stop 9", "p|500"});
  ASSERT_TRUE(WaitFor("logs/ws1.cdc.log", "<set u9 end\n"))
      << Read("srv.log") << Read("w.out");
  ASSERT_TRUE(WaitFor("logs/ws1.ctl.log", "<stop 9\n"));
  WaitNode();
  const std::time_t lastDay = std::time(nullptr);

  // Messages without the right to write their class never reach the logs.
  StartNode("ws2", "w2", 1,
            {"w|cfg4", "s|cfg4|cdc|set out7 1", "s|cfg4|ctl|on out7",
             "s|cfg4|dkf|dk7", "p|500"});
  WaitNode();

  const std::string t = kTime;
  const std::string boot = t + " none <cfgboot\n";
  EXPECT_TRUE(Matches(Read("logs/ws1.cdc.log"),
                      boot + t + " ws1 op7 <set out1 1\n" + t +
                          " ws1  <Ok set in2 5\n" + t +
                          " ws1 op7 <?set u3 x\n" + t + " ws1  <set u9 end\n"))
      << Read("logs/ws1.cdc.log");
  EXPECT_TRUE(Matches(Read("logs/ws1.ctl.log"),
                      boot + t + " ws1 op7 <on out3\n" + t +
                          " ws1  <Ok get: in3 on\n" + t +
                          " ws1  <Ok get: list :\n: in1 on\n: out2 off\n:.\n" +
                          t + " ws1  <?x\n" + t + " ws1  <stop 9\n"))
      << Read("logs/ws1.ctl.log");
  std::string day = DayName(firstDay);
  if (!Exists("logs/" + day)) day = DayName(lastDay);
  EXPECT_TRUE(Matches(Read("logs/" + day), boot + t + " ws1 op7 <dk1 open\n" +
                                               t + " ws1  <Ok speaker 2\n" + t +
                                               " ws1  <set 4\n"))
      << Read("logs/" + day);
  EXPECT_FALSE(Exists("logs/ws2.cdc.log"));
  EXPECT_FALSE(Exists("logs/ws2.ctl.log"));

  // The daily log is closed after each line; the others once they have
  // been idle for more than 5 seconds.
  auto openLogs = [this] {
    std::set<std::string> logs;
    for (const std::string& name : OpenFiles())
      if (name.rfind("logs/", 0) == 0) logs.insert(name);
    return logs;
  };
  // Its standard error stream shows that open files are seen.
  ASSERT_EQ(OpenFiles().count("srv.err"), 1u);
  std::set<std::string> open = openLogs();
  EXPECT_EQ(open.count("logs/" + day), 0u);
  qv::test::WaitUntil(
      [&] {
        open = openLogs();
        return open.empty();
      },
      kWaitMs);
  EXPECT_TRUE(open.empty()) << *open.begin();
  // Closed files are left whole (they are far below the trimming size).
  EXPECT_NE(Read("logs/ws1.ctl.log").find("<on out3\n"), std::string::npos);

  // A line after the closing is appended through a reused record, which
  // writes no second boot line.
  const std::string closed = Read("logs/ws1.cdc.log");
  StartNode("ws1", "w1", 1, {"w|cfg4", "s|cfg4|cdc|set in9 again", "p|500"});
  EXPECT_TRUE(WaitFor("logs/ws1.cdc.log", "<set in9 again\n"));
  WaitNode();
  const std::string reopened = Read("logs/ws1.cdc.log");
  ASSERT_EQ(reopened.rfind(closed, 0), 0u) << reopened;
  EXPECT_TRUE(
      Matches(reopened.substr(closed.size()), t + " ws1  <set in9 again\n"))
      << reopened;
}

// A log entry of 64 bytes: the head, then `text` padded in front with 'x'
// up to the line feed.
std::string Entry64(const std::string& text) {
  const std::string head = "22.12.2026 10:00:00 ws1  <";
  return head + std::string(63 - head.size() - text.size(), 'x') + text + "\n";
}

std::string Numbered(const char* format, int i) {
  char text[32];
  std::snprintf(text, sizeof text, format, i);
  return text;
}

TEST_F(CfgE2ETest, OversizedLogsAreTrimmedOrCompactedWhenTheyAreClosed) {
  // A plain log of 29,984 bytes: a line that is no entry, then entries;
  // byte 8,192 (the limit's third) falls in the middle of entry 127.
  std::filesystem::create_directory(dir_ + "/logs");
  std::string plain = std::string(31, '-') + "\n";
  for (int i = 0; i < 468; ++i) plain += Entry64(Numbered(" set in1 v%05d", i));
  // A control log of 30,016 bytes: channel replies, and a line with
  // " autonomous" among the first ones.
  std::string control;
  for (int i = 0; i < 469; ++i)
    control +=
        Entry64(i == 5 ? " mode autonomous" : Numbered(" get: in3 v%05d", i));
  Write("logs/ws1.cdc.log", plain);
  Write("logs/ws1.ctl.log", control);
  StartServer();
  StartNode(
      "ws1", "w1", 1,
      {"w|cfg4", "s|cfg4|cdc|set in9 new", "s|cfg4|ctl|on out5", "p|500"});
  WaitNode();
  ASSERT_TRUE(WaitFor("logs/ws1.ctl.log", "<on out5\n"));
  ASSERT_EQ(OpenFiles().count("srv.err"), 1u);
  std::set<std::string> open;
  qv::test::WaitUntil(
      [&] {
        open = OpenFiles();
        return open.count("logs/ws1.cdc.log") +
                   open.count("logs/ws1.ctl.log") ==
               0;
      },
      kWaitMs);
  ASSERT_EQ(open.count("logs/ws1.cdc.log") + open.count("logs/ws1.ctl.log"),
            0u);

  const std::string t = kTime;
  // The plain log: the part before the third, its first whole entry too,
  // are gone; the rest is kept, with the new entry after it.
  const std::string cdc = Read("logs/ws1.cdc.log");
  const std::string kept = plain.substr(32 + 129 * 64);
  ASSERT_EQ(cdc.rfind(kept, 0), 0u) << cdc.substr(0, 200);
  EXPECT_TRUE(Matches(cdc.substr(kept.size()),
                      t + " none <cfgboot\n" + t + " ws1  <set in9 new\n"))
      << cdc.substr(kept.size());

  // The control log: its first 8 KB (entries 0 to 127) folded into the
  // summary with the time of the last of them; the newer entries follow.
  const std::string ctl = Read("logs/ws1.ctl.log");
  const std::string summary =
      "22.12.2026 10:00:00 none <Ok get: list :\n: in3 v00127\n:.\n"
      "22.12.2026 10:00:00 none <" +
      std::string(63 - 26 - 16, 'x') + " mode autonomous\n";
  ASSERT_EQ(ctl.rfind(summary + control.substr(128 * 64), 0), 0u)
      << ctl.substr(0, 300);
  EXPECT_TRUE(Matches(ctl.substr(summary.size() + control.size() - 128 * 64),
                      t + " none <cfgboot\n" + t + " ws1  <on out5\n"));
  // The scratch file of the work is gone again.
  EXPECT_FALSE(Exists("tmp_log"));
}

TEST_F(CfgE2ETest, WithAWorkDirectoryItListsAndLogsThereAndHearsBroadcasts) {
  // The program runs in the run folder; its work directory is "wd".
  std::filesystem::create_directories(dir_ + "/wd/conf");
  Write("wd/conf/p.ini", "pump 1\n");
  StartServer(nullptr, "workdir " + dir_ + "/wd\n");
  StartNode("pump1", "p1", 1,
            {"w|cfg4", "s|*|ctl|on out1", "s|cfg*|ctl|off out1",
             "s|cfg4|synfo|getconf conf", "m|1|20"});
  WaitNode();
  ASSERT_TRUE(WaitFor("wd/logs/pump1.ctl.log", "<off out1\n"))
      << Read("srv.log") << Read("w.out");
  const std::string t = kTime;
  EXPECT_TRUE(Matches(Read("wd/logs/pump1.ctl.log"),
                      t + " none <cfgboot\n" + t + " pump1  <on out1\n" + t +
                          " pump1  <off out1\n"))
      << Read("wd/logs/pump1.ctl.log");
  EXPECT_FALSE(Exists("logs"));
  const std::vector<NodeMessage> got = Messages();
  ASSERT_EQ(got.size(), 1u) << Read("w.out");
  EXPECT_EQ(got[0].data,
            "Ok getconf: conf: p.ini=" + CrcText("pump 1\n") + " ");
}

TEST_F(CfgE2ETest, InDebugModeItPrintsEveryMessageItGets) {
  StartServer("-D2");
  StartNode("ws1", "w1", 1,
            {"w|cfg4", "s|cfg4|cdc|set out1 1|op7", "s|cfg4|ctl|hello"});
  WaitNode();
  EXPECT_TRUE(WaitFor("srv.err", "From ws1 Ty:ctl Au: L:5\n hello\n"))
      << Read("srv.err");
  EXPECT_NE(Read("srv.err").find("From ws1 Ty:cdc Au:op7 L:10\n set out1 1\n"),
            std::string::npos);
}

TEST_F(CfgE2ETest, SplitMessagesAreLoggedAndAnsweredWhole) {
  // A listing of some 3,000 bytes goes as a split message; the answer for a
  // folder of 80 files is longer than one piece as well.
  std::string listing = "?get: list :\n";
  for (int i = 0; listing.size() < 3000; ++i)
    listing += Numbered(": note %04d ", i) + std::string(40, 'n') + "\n";
  listing += ":.\n";
  std::filesystem::create_directory(dir_ + "/many");
  std::map<std::string, std::string> files;
  for (int i = 0; i < 80; ++i) {
    const std::string name = Numbered("settings_%03d.ini", i);
    files[name] = Pattern(10 + i, static_cast<uint32_t>(i));
    Write("many/" + name, files[name]);
  }
  StartServer();
  StartNode("ws1", "w1", 1,
            {"w|cfg4", "s|cfg4|ctl|" + listing, "s|cfg4|synfo|getconf many",
             "m|1|20"});
  WaitNode();
  ASSERT_TRUE(WaitFor("logs/ws1.ctl.log", ":.\n"))
      << Read("srv.log") << Read("w.out");
  // The boot line (34 bytes), the head (26 bytes), the listing as it came.
  const std::string ctl = Read("logs/ws1.ctl.log");
  ASSERT_EQ(ctl.size(), 34 + 26 + listing.size()) << ctl.substr(0, 100);
  EXPECT_TRUE(
      Matches(ctl.substr(0, 60),
              std::string(kTime) + " none <cfgboot\n" + kTime + " ws1  <"))
      << ctl.substr(0, 100);
  EXPECT_EQ(ctl.substr(60), listing);

  const std::vector<NodeMessage> got = Messages();
  ASSERT_EQ(got.size(), 1u) << Read("w.out");
  ASSERT_GT(got[0].data.size(), 1280u);
  std::istringstream words(
      got[0].data.substr(std::strlen("Ok getconf: many: ")));
  std::map<std::string, std::string> listed;
  std::string word;
  while (words >> word)
    listed[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
  std::map<std::string, std::string> expected;
  for (const auto& file : files) expected[file.first] = CrcText(file.second);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(got[0].data.rfind("Ok getconf: many: ", 0), 0u);
}

TEST_F(CfgE2ETest, AtTheVerboseLevelItLogsTheSessionEventsItHears) {
  StartServer("+v");
  StartNode("ws1", "w1", 1, {"w|cfg4", "p|200"});
  WaitNode();
  // ws1 leaves when it stops: the cfgserver hears it gone.
  EXPECT_TRUE(WaitFor("srv.log", "Ser 1 abon lost: ws1!"))
      << Read("srv.log") << Read("w.out");
  const std::string log = Read("srv.log");
  EXPECT_NE(log.find("Ser 1 abons connect: ws1!"), std::string::npos) << log;
  // The admission: the server's status line.
  // "[debug]:", blanks, "plant6 CONNECT", blanks, the address, one blank.
  auto statusLine = [&](const std::string& line) {
    const std::string tag = "[debug]:";
    std::size_t at = line.find(tag);
    if (at == std::string::npos) return false;
    at += tag.size();
    auto afterBlanks = [&](const std::string& word) {
      const std::size_t next = line.find_first_not_of(' ', at);
      if (next == at || next == std::string::npos ||
          line.compare(next, word.size(), word) != 0)
        return false;
      at = next + word.size();
      return true;
    };
    return afterBlanks("plant6 CONNECT") &&
           afterBlanks("127.0.0.1:" + std::to_string(port_) + " ") &&
           at == line.size();
  };
  std::istringstream lines(log);
  bool found = false;
  for (std::string line; std::getline(lines, line);)
    found = found || statusLine(line);
  EXPECT_TRUE(found) << log;
}

}  // namespace

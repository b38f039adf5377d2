// The settings reader: every key, comments and blanks, unknown keys, the
// "server" lines with their password and time-server choice, and the file.
#include "config/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/file_time.h"
#include "foundation/logger.h"
#include "message/tcontainer.h"
#include "netserver/server_state.h"
#include "node/node_state.h"
#include "tests/support/temp_folder.h"
#include "transport/link.h"
#include "transport/sockets.h"

namespace qv {
namespace {

// What the "server" lines asked of the node library, in order.
std::vector<std::string> calls;
// What FakeAssign answers. SetUp puts it back to 1, so a test that sets 0 to act out a refusal
// does not affect the next one.
int assignResult = 1;

// Stands in for the real assignment and keeps the address and password exactly as the settings
// reader passed them on. Both fakes write into the same list, so the tests can check the order of
// assigning and switching as well as the arguments.
int FakeAssign(int number, const char* address, const char* password) {
  calls.push_back("assign " + std::to_string(number) + " " + address + " " +
                  password);
  return assignResult;
}

// Records the mode as a number and always reports success, so only the assignment can be made to
// fail here.
int FakeSwitch(int number, int mode) {
  calls.push_back("switch " + std::to_string(number) + " " +
                  std::to_string(mode));
  return 1;
}

// Every value the settings leave behind, as one text.
std::string Snapshot() {
  // The values come from several places: the settings, the netserver's state, the work directory
  // and the debug level. A null work directory is printed as empty text, so unset and empty look
  // the same in the result.
  const SettingsState& s = Settings();
  const char* workDir = WorkDirectory();
  std::ostringstream out;
  out << "net=" << s.netServerOn << " cfg=" << s.cfgServerOn
      << " name=" << NetServer().serverName << " port=" << s.port
      << " number=" << s.number << " login=" << s.cfgLogin
      << " password=" << s.password << " workdir=" << (workDir ? workDir : "")
      << " debug=" << DebugMode << " timeserver=" << s.timeServerSlot;
  return out.str();
}

// Must match the text of Snapshot character for character, in the same field order. A field added
// there has to be added here and in each expected text below. The password macro is joined in as
// an adjacent string literal, so it has to expand to one.
const std::string kDefaults =
    "net=0 cfg=0 name= port=0 number=0 login= password=" QV_DEFAULT_PASSWORD
    " workdir= debug=0 timeserver=0";

// The settings, the logger and the server calls are shared by the whole process, so the fixture
// clears them both before and after each test. Otherwise one test's values would show up in the
// next one's snapshot.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    SetWorkDirectoryText(nullptr);
    Node().timeServerSlot = 0;
    // The real calls must be saved before the fakes replace them, or TearDown would only put the
    // fakes back.
    saved_ = ServerCalls();
    ServerCalls() = {FakeAssign, FakeSwitch};
    calls.clear();
    assignResult = 1;
    // A failure here ends SetUp and the test body is not run, but TearDown still is, so the calls
    // saved above are put back in that case too.
    ASSERT_TRUE(folder_.Make());
    dir_ = folder_.Path();
  }
  void TearDown() override {
    ServerCalls() = saved_;
    // The process logger is a bare pointer to the object owned by logger_. It is withdrawn here
    // because the fixture, and the logger with it, is destroyed soon after.
    SetProcessLogger(nullptr);
    SetWorkDirectoryText(nullptr);
    ResetSettings();
    folder_.Remove();
  }

  // Applies the lines in order and returns what reached standard error.
  static std::string Apply(const std::vector<std::string>& lines) {
    // GoogleTest allows one capture of standard error at a time, so Apply must not be called while
    // a test has its own capture open.
    testing::internal::CaptureStderr();
    for (const std::string& line : lines) ApplySettingsLine(line.c_str());
    return testing::internal::GetCapturedStderr();
  }

  // Makes a logger that writes to a file in the temporary folder.
  void LogToFile() {
    // Call this before the lines are applied. Once a process logger is set, the reader's warnings
    // go to the log and standard error stays empty.
    logPath_ = dir_ + "/log";
    logger_ = std::make_unique<Logger>(5, logPath_.c_str(), 1000000);
    SetProcessLogger(logger_.get());
  }
  // Reads the file afresh on each call. A log that cannot be opened gives empty text, so a check
  // that something is absent only means something next to one that finds an expected line.
  std::string LogText() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  qv::test::TempFolder folder_;
  std::string dir_;
  std::string logPath_;
  std::unique_ptr<Logger> logger_;
  SettingsServerCalls saved_{};
};

// Each case starts from the defaults and compares the whole snapshot, so a key that also changed
// some other value would fail too.
TEST_F(SettingsTest, EachKeySetsItsValue) {
  // 26 letters against a store of 14 characters: the first 14, up to "n", are kept, and the
  // warning quotes both the full and the cut name.
  const std::string kLongName = "abcdefghijklmnopqrstuvwxyz";
  // 25 digits against a store of 19 characters, leaving 0123456789012345678. Unlike the one for a
  // name, this warning gives only the length and never quotes the value.
  const std::string kLongPassword = "0123456789012345678901234";
  // A value the key does not take, or one cut to its store, is still
  // applied as the key says, and warned about.
  struct Case {
    // Applied in order to the same settings, so a later line replaces an earlier one. "port 4000"
    // followed by "port x" ends at 0, not at 4000.
    std::vector<std::string> lines;
    // The login follows from the number: 3 gives cfg3, while 0 and -2 give an empty login, and
    // going from 3 to 0 clears it again. A number too large for an int stops at 2147483647 without
    // a warning.
    std::string expected;
    // Without the common prefix and line feed, which the comparison adds. Empty means that nothing
    // at all may be written.
    std::string warning = "";
  } cases[] = {
      {{"net_server on"},
       "net=1 cfg=0 name= port=0 number=0 login= password=" QV_DEFAULT_PASSWORD
       " workdir= debug=0 timeserver=0"},
      {{"net_server On"},
       kDefaults,
       "net_server: \"On\" is neither on nor off, read as off"},
      {{"net_server on", "net_server off"}, kDefaults},
      {{"cfg_server on"},
       "net=0 cfg=1 name= port=0 number=0 login= password=" QV_DEFAULT_PASSWORD
       " workdir= debug=0 timeserver=0"},
      {{"name srv1 # the plant's server"},
       "net=0 cfg=0 name=srv1 port=0 number=0 login= "
       "password=" QV_DEFAULT_PASSWORD " workdir= debug=0 timeserver=0"},
      {{"name " + kLongName},
       "net=0 cfg=0 name=abcdefghijklmn port=0 number=0 login= "
       "password=" QV_DEFAULT_PASSWORD " workdir= debug=0 timeserver=0",
       "name: \"" + kLongName + "\" is cut to 14 characters: abcdefghijklmn"},
      {{"\t name \t srv2   \r\n"},
       "net=0 cfg=0 name=srv2 port=0 number=0 login= "
       "password=" QV_DEFAULT_PASSWORD " workdir= debug=0 timeserver=0"},
      {{"port 4000"},
       "net=0 cfg=0 name= port=4000 number=0 login= "
       "password=" QV_DEFAULT_PASSWORD " workdir= debug=0 timeserver=0"},
      {{"port 4000", "port 4001"},
       "net=0 cfg=0 name= port=4001 number=0 login= "
       "password=" QV_DEFAULT_PASSWORD " workdir= debug=0 timeserver=0"},
      {{"port 4000", "port x"},
       kDefaults,
       "port: \"x\" is not a number, read as 0"},
      {{"debug 7x"},
       "net=0 cfg=0 name= port=0 number=0 login= "
       "password=" QV_DEFAULT_PASSWORD " workdir= debug=7 timeserver=0",
       "debug: \"7x\" is not a number, read as 7"},
      {{"number 3"},
       "net=0 cfg=0 name= port=0 number=3 login=cfg3 "
       "password=" QV_DEFAULT_PASSWORD " workdir= debug=0 timeserver=0"},
      {{"number 3", "number 0"}, kDefaults},
      {{"number -2"},
       "net=0 cfg=0 name= port=0 number=-2 login= "
       "password=" QV_DEFAULT_PASSWORD " workdir= debug=0 timeserver=0"},
      {{"number 99999999999999"},
       "net=0 cfg=0 name= port=0 number=2147483647 login=cfg2147483647 "
       "password=" QV_DEFAULT_PASSWORD " workdir= debug=0 timeserver=0"},
      {{"password s3cret"},
       "net=0 cfg=0 name= port=0 number=0 login= password=s3cret workdir= "
       "debug=0 timeserver=0"},
      {{"password " + kLongPassword},
       "net=0 cfg=0 name= port=0 number=0 login= "
       "password=0123456789012345678 workdir= debug=0 timeserver=0",
       "password: cut to 19 characters"},
      {{"workdir /srv/qv"},
       "net=0 cfg=0 name= port=0 number=0 login= "
       "password=" QV_DEFAULT_PASSWORD " workdir=/srv/qv debug=0 timeserver=0"},
      {{"debug 7"},
       "net=0 cfg=0 name= port=0 number=0 login= "
       "password=" QV_DEFAULT_PASSWORD " workdir= debug=7 timeserver=0"},
      {{"options anything at all"}, kDefaults},
  };
  for (const Case& c : cases) {
    // Names the case by its last line, since the lines before it only prepare the state.
    SCOPED_TRACE(c.lines.back());
    ResetSettings();
    SetWorkDirectoryText(nullptr);
    EXPECT_EQ(
        Apply(c.lines),
        c.warning.empty() ? "" : "read_config:  line 0: " + c.warning + "\n");
    EXPECT_EQ(Snapshot(), c.expected);
  }
}

TEST_F(SettingsTest, AccessKeysSetTheServerRoleChoices) {
  const std::string folder = dir_ + "/root";
  // The folder has to exist, because the cases that use it expect no warning. The other path is
  // never created; it is still stored as the root, but with a warning.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string missing = dir_ + "/missing";
  struct Case {
    std::vector<std::string> lines;
    bool byContent, system;
    std::string root;     // the server's and the cfgserver node's
    // Null demands complete silence. Otherwise the text only has to occur somewhere in the output,
    // so the rest of the wording may change.
    const char* warning;  // part of what the reader says, or none
  } cases[] = {
      {{}, true, true, "", nullptr},
      {{"rights_by_content off"}, false, true, "", nullptr},
      {{"rights_by_content off", "rights_by_content on"},
       true,
       true,
       "",
       nullptr},
      // A mistyped value is read as the stricter choice.
      {{"rights_by_content Off"}, true, true, "", "read as on"},
      {{"system off"}, true, false, "", nullptr},
      {{"system Off"}, true, false, "", "read as off"},
      {{"system off", "system on"}, true, true, "", nullptr},
      {{"fileroot " + folder}, true, true, folder, nullptr},
      {{"fileroot " + folder + "/"}, true, true, folder, nullptr},
      {{"fileroot " + folder, "fileroot"}, true, true, "", nullptr},
      // A folder that is not there refuses every request.
      {{"fileroot " + missing},
       true,
       true,
       missing,
       "is no folder: every file request is refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? "defaults" : c.lines.back());
    ResetSettings();
    const std::string said = Apply(c.lines);
    if (c.warning == nullptr)
      EXPECT_EQ(said, "");
    else
      EXPECT_NE(said.find(c.warning), std::string::npos) << said;
    // The "system" key and the file root are checked in the netserver and in the node, because one
    // line has to reach both. A closing slash is dropped from the root, and "fileroot" without a
    // value clears it.
    EXPECT_EQ(NetServer().rightsByContent, c.byContent);
    EXPECT_EQ(NetServer().allowSystem, c.system);
    EXPECT_EQ(Node().allowSystem, c.system);
    EXPECT_EQ(NetServer().fileRoot, c.root);
    EXPECT_EQ(std::string(Node().fileRoot), c.root);
  }
  ResetSettings();
}

TEST_F(SettingsTest, LinkKeysSetTheRepairSchemeAndTheSocketBuffers) {
  struct Case {
    std::vector<std::string> lines;
    bool repair;
    int buffer;
    // Only whether a warning came is compared, not its text. "socket_buffer 0" is a valid choice
    // and stays silent, while -5 also ends at 0 but is warned about.
    bool warned;
  } cases[] = {
      {{}, true, kDefaultSocketBuffer, false},
      {{"link_repair off", "socket_buffer 0"}, false, 0, false},
      {{"link_repair off", "link_repair on"},
       true,
       kDefaultSocketBuffer,
       false},
      {{"link_repair Off"}, true, kDefaultSocketBuffer, true},  // kept on
      {{"socket_buffer 65536"}, true, 65536, false},
      {{"socket_buffer -5"}, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? "defaults" : c.lines.back());
    ResetSettings();
    // Sets the starting value explicitly, so that a case with "link_repair off" cannot decide the
    // outcome of the following one. A mistyped "Off" then shows as still on.
    SetLinkRepairDefault(true);
    EXPECT_EQ(Apply(c.lines).empty(), !c.warned);
    EXPECT_EQ(LinkRepairDefault(), c.repair);
    EXPECT_EQ(Sockets_BufferRequest(), c.buffer);
  }
  ResetSettings();
  SetLinkRepairDefault(true);
}

TEST_F(SettingsTest, CommentsAndBlankLinesLeaveEveryDefault) {
  // The lines are applied in one go, with blanks before the hash sign and both kinds of line
  // ending among them. A single one taken as a setting would change the snapshot below.
  EXPECT_EQ(Apply({"", "\n", "   \t  \r\n", "# name srv1", "   # port 4000",
                   "#", "#net_server on\n"}),
            "");
  EXPECT_EQ(Snapshot(), kDefaults);
  EXPECT_TRUE(calls.empty());
}

// Keys are matched whole and with their case, so "Port" is not "port", and "server" needs its
// number. In "net_server=on" no blank ends the key, so the entire word is reported as the key.
TEST_F(SettingsTest, UnknownKeysAreReportedAndSkipped) {
  struct Case {
    const char* line;
    const char* key;
  } cases[] = {
      {"Port 4000", "Port"},
      {"NAME srv1", "NAME"},
      {"server 127.0.0.1:1117", "server"},
      {"serverx 127.0.0.1:1117", "serverx"},
      {"net_server=on", "net_server=on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Apply({c.line}),
              std::string("read_config: ?unknown: ") + c.key + "\n");
  }
  // Checked once after the loop, with no reset between the cases, so this covers the lines of all
  // of them together.
  EXPECT_EQ(Snapshot(), kDefaults);
  EXPECT_TRUE(calls.empty());
}

TEST_F(SettingsTest, ServerLinesAssignAndSwitchOnTheirSlots) {
  LogToFile();
  // The order matters: "password other" affects only the server line after it, so slot 10 gets the
  // new password and the earlier slots the default. The myhost lines expect a machine on which
  // that name cannot be found. Standard error stays empty because the complaints go to the log.
  EXPECT_EQ(Apply({
                "server2 localhost:1117 timeserver",
                "server3 127.0.0.1:1118 timeserver",
                "server4 myhost",
                "server5 dtls:localhost:1118",
                "server6 -1.2.3.4",
                "server1 dtls:myhost:1118",
                "server7",
                "server8 10.0.0.8:1117 # backup",
                "server9 DTLS:10.0.0.9:1118",
                "password other",
                "server10 10.0.0.10:1117",
            }),
            "");
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "assign 2 127.0.0.1:1117 " QV_DEFAULT_PASSWORD,
                       "switch 2 1",
                       "assign 3 127.0.0.1:1118 " QV_DEFAULT_PASSWORD,
                       "switch 3 1",
                       "assign 5 dtls:127.0.0.1:1118 " QV_DEFAULT_PASSWORD,
                       "switch 5 1",
                       "assign 8 10.0.0.8:1117 " QV_DEFAULT_PASSWORD,
                       "switch 8 1",
                       "assign 9 DTLS:10.0.0.9:1118 " QV_DEFAULT_PASSWORD,
                       "switch 9 1",
                       "assign 10 10.0.0.10:1117 other",
                       "switch 10 1",
                   }));
  // The first slot that names itself the time server keeps the role.
  EXPECT_EQ(Settings().timeServerSlot, 2);
  // The node keeps its own copy of the slot, which SetUp cleared, so the 2 must come from these
  // lines. Slot 3 asked for the role too, but later.
  EXPECT_EQ(Node().timeServerSlot, 2);
  std::string log = LogText();
  EXPECT_NE(log.find("[error]: not found myhost in /etc/hosts\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[error]: not found -1.2.3.4 in /etc/hosts\n"),
            std::string::npos)
      << log;
  // The address was given as dtls:myhost:1118. The log names it without the prefix but with the
  // port.
  EXPECT_NE(log.find("[error]: not found myhost:1118 in /etc/hosts\n"),
            std::string::npos)
      << log;
  // The password never reaches the log.
  EXPECT_EQ(log.find(QV_DEFAULT_PASSWORD), std::string::npos) << log;
}

TEST_F(SettingsTest, DtlsPortKeyNamesTheSecurePort) {
  // The secure port is not part of Snapshot, so it is checked directly: its default, the value
  // set, and its return to 0 on a reset.
  EXPECT_EQ(Settings().dtlsPort, 0);
  Apply({"dtls_port 1118"});
  EXPECT_EQ(Settings().dtlsPort, 1118);
  ResetSettings();
  EXPECT_EQ(Settings().dtlsPort, 0);
}

TEST_F(SettingsTest, RefusedAssignmentIsLoggedAndNotSwitchedOn) {
  LogToFile();
  // Makes the fake refuse the slot. The line also asks for the time server role, which must not go
  // to a slot that was not assigned.
  assignResult = 0;
  Apply({"server1 10.1.2.3:1117 timeserver"});
  // A single entry proves that no switch call followed the refused assignment.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "assign 1 10.1.2.3:1117 " QV_DEFAULT_PASSWORD}));
  EXPECT_EQ(Settings().timeServerSlot, 0);
  EXPECT_NE(LogText().find("[error]: 10.1.2.3:1117\n"), std::string::npos);
}

TEST_F(SettingsTest, FileIsReadLineByLine) {
  std::string path = dir_ + "/netsrv.ini";
  {
    // The inner block closes the stream, so that the whole text is on disk before read_config
    // opens the file.
    std::ofstream out(path);
    // The fifth line is "# " with 295 dashes, already 297 characters, and then "port 4001". If it
    // were split at the limit, the tail would replace port 4000. The "options " line has 8 + 289 =
    // 297 characters and passes, so the line ending does not count towards the limit.
    out << "# the plant's server\n"
        << "net_server on\r\n"
        << "name srv1\n"
        << "port 4000\n"
        // A line longer than 297 characters is refused whole: its tail is
        // not taken as a line of its own.
        << "# " << std::string(295, '-')
        << "port 4001\n"
        // One of 297 characters is the longest taken.
        << "options " << std::string(289, 'o') << "\r\n"
        << "cfg_server on\n"
        << "number 3\n"
        << "server1 localhost:1117 timeserver";  // no line feed at the end
  }
  Settings().settingsFile = path;
  testing::internal::CaptureStderr();
  read_config();
  // Only the overlong line is reported, under its number in the file, and the lines after it are
  // still applied.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "read_config: " + path +
                " line 5: longer than 297 characters, refused whole\n");
  // Port 4000 shows that the tail of the refused line was not used, and time server slot 1 that
  // the last line counts even without a line feed.
  EXPECT_EQ(Snapshot(),
            "net=1 cfg=1 name=srv1 port=4000 number=3 login=cfg3 "
            "password=" QV_DEFAULT_PASSWORD " workdir= debug=0 timeserver=1");
  EXPECT_EQ(calls,
            (std::vector<std::string>{
                "assign 1 127.0.0.1:1117 " QV_DEFAULT_PASSWORD, "switch 1 1"}));
}

TEST_F(SettingsTest, WarningsGoToTheLogNamingFileAndLine) {
  LogToFile();
  std::string path = dir_ + "/netsrv.ini";
  // The unnamed stream is closed at the end of this statement, so the file is complete before it
  // is read.
  std::ofstream(path) << "# settings\nport abc\nnet_server On\n";
  Settings().settingsFile = path;
  testing::internal::CaptureStderr();
  read_config();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::string log = LogText();
  for (const std::string& line :
       {" [warn]: read_config: " + path +
            " line 2: port: \"abc\" is not a number, read as 0\n",
        " [warn]: read_config: " + path +
            " line 3: net_server: \"On\" is neither on nor off, read as "
            "off\n"}) {
    // Equal first and last positions mean that the line does not occur twice. They are also equal
    // when it is missing altogether, so the next check is needed as well.
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;  // once
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
  // Both mistyped values are read as what happens to be the default, 0 and off, so nothing differs
  // from a fresh start.
  EXPECT_EQ(Snapshot(), kDefaults);
}

// The example a new installation starts from is read without complaint and
// starts both roles, the cfgserver logging in to its own netserver.
TEST_F(SettingsTest, ExampleFileStartsBothRoles) {
  // Reads the example from the source tree, so a change to its name, port, number, password or
  // server line has to be repeated in the texts expected here.
  Settings().settingsFile = QV_SOURCE_DIR "/examples/netsrv.ini";
  testing::internal::CaptureStderr();
  read_config();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Snapshot(),
            "net=1 cfg=1 name=plant1 port=1117 number=1 login=cfg1 "
            "password=cfg1-secret workdir= debug=0 timeserver=1");
  // The assignment carries the example's own password, not the default one, so in that file the
  // password line has to stand before the server line.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "assign 1 127.0.0.1:1117 cfg1-secret", "switch 1 1"}));
}

// A file that cannot be opened is no fatal error: read_config says so, returns, and leaves the
// defaults in force.
TEST_F(SettingsTest, MissingFileIsReportedAndChangesNothing) {
  Settings().settingsFile = dir_ + "/none.ini";
  testing::internal::CaptureStderr();
  read_config();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "?Can't open: " + dir_ + "/none.ini\n");
  EXPECT_EQ(Snapshot(), kDefaults);
}

// Reading takes an optional sign and then digits, and stops at the first other character, so
// "12ab" gives 12 and "ab" gives 0. A leading blank is not skipped, unlike with atoi, so " 5"
// gives 0. Values outside the range of an int stop at its ends.
TEST_F(SettingsTest, NumbersReadTheLeadingDecimal) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"4000", 4000},
               {"12ab", 12},
               {"ab", 0},
               {"", 0},
               {"-7", -7},
               {"+7", 7},
               {" 5", 0},
               {"99999999999", 2147483647},
               {"-99999999999", -2147483647 - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadSettingsNumber(c.text), c.value);
  }
  // Null is read like empty text, as 0.
  EXPECT_EQ(ReadSettingsNumber(nullptr), 0);
}

// The bounds a netserver and a node keep against slow or hostile peers.
std::string Bounds() {
  // The pool bound is printed in blocks rather than bytes, so the expected texts do not depend on
  // the size of a block. The division drops any part of a block.
  const NetServerState& s = NetServer();
  std::ostringstream out;
  out << "frames=" << s.queueFrameLimit << " bytes=" << s.queueByteLimit
      << " batch=" << s.receiveBatch
      << " attach=" << (s.attachAgainToAll ? "all" : "self")
      << " pool=" << TContainer::PoolKeepBytes() / TContainer::PoolBlockBytes()
      << " node_frames=" << Node().queueFrameLimit
      << " node_bytes=" << Node().queueByteLimit;
  return out.str();
}

TEST_F(SettingsTest, BoundKeysSetTheirBoundsAndZeroIsNone) {
  // The default of 8388608 bytes is turned into blocks in the same way as in Bounds, so the two
  // agree whatever the block size is.
  const std::string kPoolBlocks =
      std::to_string(8388608 / TContainer::PoolBlockBytes());
  const std::string kBoundDefaults =
      "frames=20000 bytes=16777216 batch=256 "
      "attach=self pool=" +
      kPoolBlocks + " node_frames=20000 node_bytes=16777216";
  struct Case {
    // For a mistyped number the default is restored, not the value set before: "queue_frames 500"
    // and then "2O000", with a letter O, ends at 20000. This differs from "port", where such a
    // value is read as 0.
    std::vector<std::string> lines;
    std::string expected;
    std::string warning = "";
  } cases[] = {
      {{}, kBoundDefaults},
      {{"queue_frames 500", "queue_bytes 100000", "receive_batch 16",
        "attach_again all", "node_queue_frames 40", "node_queue_bytes 9000"},
       "frames=500 bytes=100000 batch=16 attach=all pool=" + kPoolBlocks +
           " node_frames=40 node_bytes=9000"},
      // 0 (or a negative number) is no bound: every key's old behaviour.
      {{"queue_frames 0", "queue_bytes -5", "receive_batch 0",
        "pool_keep_bytes 0", "node_queue_frames 0", "node_queue_bytes 0"},
       "frames=0 bytes=0 batch=0 attach=self pool=0 node_frames=0 "
       "node_bytes=0"},
      {{"attach_again All"},
       kBoundDefaults,
       "attach_again: \"All\" is neither self nor all, read as self"},
      // A mistyped bound keeps the default bound: neither none (0) nor its
      // leading digits.
      {{"queue_frames 500", "queue_frames 2O000"},
       kBoundDefaults,
       "queue_frames: \"2O000\" is not a number, the default 20000 is kept"},
      {{"node_queue_bytes 16M"},
       kBoundDefaults,
       "node_queue_bytes: \"16M\" is not a number, the default 16777216 is "
       "kept"},
      {{"pool_keep_bytes " + std::to_string(3 * TContainer::PoolBlockBytes())},
       "frames=20000 bytes=16777216 batch=256 attach=self pool=3 "
       "node_frames=20000 node_bytes=16777216"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? "defaults" : c.lines.front());
    // Has to bring back the pool's and the node's bounds too: the case after the one that sets
    // them all to 0 expects the defaults again.
    ResetSettings();
    EXPECT_EQ(
        Apply(c.lines),
        c.warning.empty() ? "" : "read_config:  line 0: " + c.warning + "\n");
    EXPECT_EQ(Bounds(), c.expected);
  }
  ResetSettings();
}

}  // namespace
}  // namespace qv

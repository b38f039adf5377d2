// qvctl run as a program against the real server program on 127.0.0.1:
// what each command prints and its exit code.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/run_folder.h"

namespace {

using qv::test::Child;
using qv::test::ReadFile;
using qv::test::WriteFile;

// Bound of one qvctl run (admission, answer, logout); a transfer of a
// megabyte goes block by block and gets more.
constexpr int kRunMs = 30000;
constexpr int kTransferMs = 180000;

const char* kRegistry =
    "<NodeConfig>\n"
    "  <Arm login=\"op1\" pass=\"op1-secret\" IP=\"127.0.0.1\" admin=\"true\"\n"
    "       cfgwrite=\"true\" cdc=\"rw\" ctl=\"rw\" dkf=\"rw\"/>\n"
    "  <Arm login=\"eng2\" pass=\"eng2-secret\" cdc=\"r\"/>\n"
    "  <Abonent login=\"pump1\" pass=\"pump1-secret\"/>\n"
    "</NodeConfig>\n";

struct RunResult {
  int code = -1;
  std::string out, err;
};

class QvctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(work_.Path().empty());
    port_ = qv::test::FreePort();
    ASSERT_TRUE(server_.Serve(kRegistry, "plant1", port_))
        << server_.ServerLog();
  }

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  std::vector<std::string> Argv(const std::string& login,
                                const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {QV_QVCTL_PATH, "-s", Address(), "-u",
                                     login};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Runs qvctl as `login` (password "<login>-secret" in QV_PASSWORD) in
  // the work folder, with `input` on its standard input.
  RunResult Qvctl(const std::string& login,
                  const std::vector<std::string>& args,
                  const std::string& input = "", int ms = kRunMs) {
    WriteFile(work_ / "stdin", input);
    Child child;
    RunResult r;
    if (!child.Start(Argv(login, args), {work_.Path(),
                                         {{"QV_PASSWORD", login + "-secret"}},
                                         work_ / "stdout",
                                         work_ / "stderr",
                                         work_ / "stdin"})) {
      return r;
    }
    if (!child.WaitForEnd(ms)) child.Stop();
    r.code = child.code();
    r.out = child.Out();
    r.err = child.Err();
    return r;
  }

  // Starts `qvctl -v listen ARGS` as `login` in `listen`, its output in
  // listen.out and listen.err, and waits until it is logged in.
  ::testing::AssertionResult StartListener(
      Child& listen, const std::string& login,
      const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-v", "listen"};
    all.insert(all.end(), args.begin(), args.end());
    if (!listen.Start(Argv(login, all), {work_.Path(),
                                         {{"QV_PASSWORD", login + "-secret"}},
                                         work_ / "listen.out",
                                         work_ / "listen.err"}))
      return ::testing::AssertionFailure() << "qvctl listen did not start";
    if (!listen.WaitForError("qvctl: logged in as " + login + "!", kRunMs))
      return ::testing::AssertionFailure() << listen.Err();
    return ::testing::AssertionSuccess();
  }

  qv::test::TempFolder work_;
  int port_ = 0;
  qv::test::RunFolder server_;
};

// The decoded fields of one flat JSON object (strings decoded to bytes,
// numbers and truth values as their text); empty for text that is not one.
std::map<std::string, std::string> ParseFlatJson(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::size_t i = 0;
  auto fail = [&fields]() {
    fields.clear();
    return fields;
  };
  auto readString = [&](std::string* out) {
    if (i >= text.size() || text[i] != '"') return false;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      char c = text[i];
      if (static_cast<unsigned char>(c) < 32) return false;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (++i >= text.size()) return false;
      switch (text[i]) {
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case '"':
          *out += '"';
          break;
        case '\\':
          *out += '\\';
          break;
        case '/':
          *out += '/';
          break;
        case 'u': {
          if (i + 4 >= text.size()) return false;
          unsigned long v = std::stoul(text.substr(i + 1, 4), nullptr, 16);
          if (v > 255) return false;  // qvctl writes bytes only
          *out += static_cast<char>(v);
          i += 4;
          break;
        }
        default:
          return false;
      }
    }
    if (i >= text.size()) return false;
    ++i;
    return true;
  };
  if (text.empty() || text[i++] != '{') return fail();
  while (i < text.size() && text[i] != '}') {
    std::string key, value;
    if (!readString(&key) || i >= text.size() || text[i++] != ':') {
      return fail();
    }
    if (i < text.size() && text[i] == '"') {
      if (!readString(&value)) return fail();
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '}') {
        value += text[i++];
      }
    }
    fields[key] = value;
    if (i < text.size() && text[i] == ',') ++i;
  }
  if (i + 1 != text.size()) return fail();
  return fields;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

TEST_F(QvctlTest, ReportsDescribeTheConnectedNode) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;  // in this order in the output
  };
  const std::vector<Case> cases = {
      {{"who"}, {"Ok who 0 :\n", ": 1.   plant1: op1\n", ":.\n"}},
      {{"who", "--full"}, {"Ok who 1 :\n", ": 1.   plant1: op1!", ":.\n"}},
      {{"status"},
       {"Ok servers :\n",
        ": 1.   plant1 CONNECT       127.0.0.1:" + std::to_string(port_) + " ",
        ":.\n"}},
      {{"list"}, {"Ok list: op1\n"}},
      {{"diff"}, {"Ok diff :\n:.\n"}},
      {{"check"}, {"Ok check :\n:.\n"}},
  };
  for (const Case& c : cases) {
    RunResult r = Qvctl("op1", c.args);
    EXPECT_EQ(r.code, 0) << c.args[0] << "\n" << r.err;
    std::size_t at = 0;
    for (const std::string& text : c.expected) {
      std::size_t found = r.out.find(text, at);
      ASSERT_NE(found, std::string::npos)
          << c.args[0] << ": missing \"" << text << "\" in\n"
          << r.out;
      at = found + text.size();
    }
  }
}

TEST_F(QvctlTest, ReportsAndAnswersAsOneJsonLineEach) {
  const std::string port = std::to_string(port_);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> pieces;  // the one line holds each
  };
  const std::vector<Case> cases = {
      {{"who"},
       0,
       {"{\"report\":\"who\",\"full\":false,\"servers\":[{\"number\":1,"
        "\"name\":\"plant1\",\"nodes\":[\"op1\"]}]}"}},
      {{"who", "--full"}, 0, {"\"full\":true", "\"nodes\":[\"op1!"}},
      {{"list"}, 0, {"{\"report\":\"list\",\"logins\":[\"op1\"]}"}},
      {{"diff"}, 0, {"{\"report\":\"diff\",\"servers\":[]}"}},
      {{"check"}, 0, {"{\"report\":\"check\",\"pairs\":[]}"}},
      {{"status"},
       0,
       {"{\"report\":\"status\",\"servers\":[{\"number\":1,\"name\":"
        "\"plant1\",\"state\":\"CONNECT\",\"address\":\"127.0.0.1\","
        "\"port\":" +
            port + ",\"login_time\":\"20",
        "\"bytes_in\":"}},
      {{"sys", "plant1:", "astat"},
       0,
       {"{\"target\":\"plant1:\",\"type\":\"sys\",\"command\":\"astat\","
        "\"ok\":true,\"answer\":\"Ok astat :\\n",
        "\"nodes\":[{\"login\":\"op1\",\"queued\":0,\"sent\":{\"all\":"}},
      {{"sys", "plant1:", "abons"},
       0,
       {"\"nodes\":[{\"login\":\"op1\",\"state\":\"CONNECT\","
        "\"address\":\"127.0.0.1\",\"port\":"}},
      {{"sys", "plant1:", "no_such"},
       1,
       {"\"ok\":false,\"answer\":\"?unknown: no_such\"}"}},
      {{"dir", "plant1:", "Ls"},
       0,
       {"\"folder\":\"",
        "{\"name\":\"netsrv.ini\",\"size\":", "\"directory\":false}"}},
      {{"ping", "plant1:", "--count", "2", "--interval", "0.05"},
       0,
       {"\"sent\":2,\"answered\":2,\"lost_percent\":0,\"min_ms\":"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Qvctl("op1", args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << "\n" << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty()) << c.args[0];
    // ping gives a line per echo before its summary; the rest one line.
    if (c.args[0] != "ping") {
      EXPECT_EQ(lines.size(), 1u) << r.out;
    }
    for (const std::string& piece : c.pieces) {
      EXPECT_NE(lines.back().find(piece), std::string::npos)
          << c.args[0] << ": missing " << piece << " in\n"
          << lines.back();
    }
  }
}

TEST_F(QvctlTest, SendLinesSendsOneMessagePerLine) {
  Child listen;
  ASSERT_TRUE(StartListener(listen, "op1", {"--count", "3", "--type", "text"}));
  // Empty lines are skipped; a CR before the LF goes with the line end.
  RunResult r =
      Qvctl("eng2", {"send", "--lines", "op1", "text"}, "one\n\ntwo\r\nthree");
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(listen.WaitForEnd(kRunMs)) << listen.Err();
  std::vector<std::string> lines = Lines(listen.Out());
  ASSERT_EQ(lines.size(), 3u) << listen.Out();
  const char* expected[] = {" text 3 one", " text 3 two", " text 5 three"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
  }
}

TEST_F(QvctlTest, CommandAnswersGiveTheirExitCodes) {
  struct Case {
    const char* login;
    std::vector<std::string> args;
    int code;
    std::string out;  // the answer begins with it ("" for none)
    std::string err;  // standard error holds it ("" for anything)
  };
  const std::vector<Case> cases = {
      {"op1", {"sys", "plant1:", "astat"}, 0, "Ok astat :\n: op1 ", ""},
      {"op1", {"sys", "plant1:", "version"}, 0, "Ok version: ", ""},
      {"op1", {"sys", "plant1:", "no_such"}, 1, "?unknown: no_such\n", ""},
      // The netserver refuses its commands to a node without the right.
      {"eng2", {"sys", "plant1:", "astat"}, 1, "?astat: access_dinied\n", ""},
      {"op1", {"dir", "plant1:", "Pwd"}, 0, "Ok Pwd ", ""},
      {"op1",
       {"dir", "plant1:", "Existdir", "nowhere"},
       1,
       "?Existdir doesn't_exist nowhere\n",
       ""},
      {"op1",
       {"sys", "ghost", "boottime"},
       1,
       "",
       "ghost is not present on any connected server"},
      {"op1",
       {"send", "ghost", "text", "hi"},
       1,
       "",
       "not sent: no connected server lists ghost"},
  };
  for (const Case& c : cases) {
    RunResult r = Qvctl(c.login, c.args);
    std::string what =
        c.login + std::string(" ") + c.args[0] + " " + c.args.back();
    EXPECT_EQ(r.code, c.code) << what << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.compare(0, c.out.size(), c.out), 0) << what << "\n"
                                                        << r.out;
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "") << what;
    }
    EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "\n" << r.err;
  }
}

TEST_F(QvctlTest, WrongPasswordIsNotAdmittedAndNotShown) {
  WriteFile(work_ / "pass", "not-the-one\n");
  Child child;
  std::vector<std::string> argv =
      Argv("op1", {"--password-file", work_ / "pass", "who"});
  ASSERT_TRUE(child.Start(
      argv, {work_.Path(), {}, work_ / "stdout", work_ / "stderr"}));
  ASSERT_TRUE(child.WaitForEnd(kRunMs));
  EXPECT_EQ(child.code(), 4);
  EXPECT_NE(child.Err().find("plant1 at " + Address() +
                             " refused the login: Wrong password: op1"),
            std::string::npos)
      << child.Err();
  EXPECT_EQ(child.Out(), "");
  EXPECT_EQ((child.Out() + child.Err()).find("not-the-one"), std::string::npos);
  EXPECT_EQ(server_.ServerLog().find("not-the-one"), std::string::npos);
}

TEST_F(QvctlTest, ListenShowsWhatSendSentAsJson) {
  Child listen;
  ASSERT_TRUE(StartListener(listen, "op1",
                            {"--json", "--time", "--count", "2", "--type",
                             "text", "--type", "note"}));

  // A type the listener leaves out, then the data as an argument, then data
  // with control bytes and bytes above 127 from standard input.
  EXPECT_EQ(Qvctl("eng2", {"send", "op1", "other", "skipped"}).code, 0);
  RunResult first = Qvctl(
      "eng2", {"send", "--author", "desk", "op1", "text", "hello \"op1\""});
  EXPECT_EQ(first.code, 0) << first.err;
  const char raw[] = "line1\nline2\r\t\x01\\ \xE9\xFF";
  const std::string binary(raw, sizeof raw - 1);
  RunResult second = Qvctl("eng2", {"send", "op1", "note"}, binary);
  EXPECT_EQ(second.code, 0) << second.err;

  ASSERT_TRUE(listen.WaitForEnd(kRunMs)) << listen.Err();
  EXPECT_EQ(listen.code(), 0);
  std::vector<std::string> lines = Lines(listen.Out());
  ASSERT_EQ(lines.size(), 2u) << listen.Out();
  auto a = ParseFlatJson(lines[0]);
  auto b = ParseFlatJson(lines[1]);
  ASSERT_FALSE(a.empty()) << lines[0];
  ASSERT_FALSE(b.empty()) << lines[1];
  EXPECT_EQ(a["type"], "text");
  EXPECT_EQ(a["data"], "hello \"op1\"");
  EXPECT_EQ(a["length"], "11");
  EXPECT_EQ(a["author"], "desk");
  EXPECT_EQ(a["server"], "1");
  EXPECT_EQ(a["server_name"], "plant1");
  EXPECT_EQ(a["from_server"], "false");
  EXPECT_EQ(a["source"].rfind("eng2!", 0), 0u) << a["source"];
  EXPECT_EQ(a["destination"], "op1");
  // The moment it came, in UTC: 2026-12-22T17:36:10.042Z.
  ASSERT_EQ(a["time"].size(), 24u) << a["time"];
  EXPECT_EQ(a["time"][10], 'T');
  EXPECT_EQ(a["time"].back(), 'Z');
  EXPECT_EQ(b["type"], "note");
  // Not UTF-8: the data come in base64, and "data" is left out.
  EXPECT_EQ(b["data_base64"], "bGluZTEKbGluZTINCQFcIOn/");
  EXPECT_EQ(b.count("data"), 0u);
  EXPECT_EQ(b["length"], std::to_string(binary.size()));
  EXPECT_EQ(b["author"], "");
}

TEST_F(QvctlTest, ListenLinesEscapeControlBytesAndStopOnInterrupt) {
  Child listen;
  ASSERT_TRUE(StartListener(listen, "op1", {}));
  EXPECT_EQ(
      Qvctl("eng2", {"send", "--urgent", "op1", "alarm", "a\tb\nc\\"}).code, 0);
  qv::test::WaitUntil([&] { return !listen.Out().empty(); }, kRunMs);
  listen.Signal(SIGINT);
  ASSERT_TRUE(listen.WaitForEnd(kRunMs));
  EXPECT_EQ(listen.code(), 0);
  std::vector<std::string> lines = Lines(listen.Out());
  ASSERT_EQ(lines.size(), 1u) << listen.Out();
  EXPECT_EQ(lines[0].rfind("plant1 eng2!", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" alarm 6 a\\tb\\nc\\\\"), std::string::npos)
      << lines[0];
}

TEST_F(QvctlTest, EveryServerGivenIsWaitedForAndCompared) {
  qv::test::RunFolder second;
  int port2 = qv::test::FreePort();
  ASSERT_TRUE(second.Serve(kRegistry, "plant2", port2)) << second.ServerLog();
  const std::string address2 = "127.0.0.1:" + std::to_string(port2);

  // eng2 is present on the first server only.
  Child listen;
  ASSERT_TRUE(StartListener(listen, "eng2", {}));

  RunResult who = Qvctl("op1", {"-s", address2, "who"});
  EXPECT_EQ(who.code, 0) << who.err;
  EXPECT_NE(who.out.find(": 1.   plant1: "), std::string::npos) << who.out;
  EXPECT_NE(who.out.find(": 2.   plant2: op1\n"), std::string::npos) << who.out;
  RunResult diff = Qvctl("op1", {"-s", address2, "diff"});
  EXPECT_EQ(diff.code, 0) << diff.err;
  EXPECT_EQ(diff.out, "Ok diff :\n: plant2: eng2\n:.\n");

  // A second server that does not answer fails the whole admission.
  int silent = qv::test::FreePort();
  RunResult half = Qvctl(
      "op1", {"-t", "3", "-s", "127.0.0.1:" + std::to_string(silent), "who"});
  EXPECT_EQ(half.code, 3);
  EXPECT_NE(half.err.find("nothing came back from 127.0.0.1:" +
                          std::to_string(silent) + " within 3 s"),
            std::string::npos)
      << half.err;
  EXPECT_EQ(half.out, "");
  listen.Signal(SIGINT);
  EXPECT_TRUE(listen.WaitForEnd(kRunMs));
}

TEST_F(QvctlTest, PingCountsTheServersEchoes) {
  RunResult r =
      Qvctl("eng2", {"ping", "plant1:", "--count", "3", "--interval", "0.05"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("echo from plant1: seq=1 time="), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("echo from plant1: seq=3 time="), std::string::npos);
  EXPECT_NE(r.out.find("3 sent, 3 answered, 0% lost\n"), std::string::npos);
  EXPECT_NE(r.out.find("round trip min/median/max = "), std::string::npos);

  // A server name that no connected server has: nothing goes out.
  RunResult none = Qvctl("eng2", {"ping", "plant9:", "--count", "1"});
  EXPECT_EQ(none.code, 3);
  EXPECT_NE(none.out.find("1 sent, 0 answered, 100% lost"), std::string::npos)
      << none.out;
}

TEST_F(QvctlTest, PutAndGetRoundTripAMegabyte) {
  std::string bytes(1 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : bytes) c = static_cast<char>(random());
  WriteFile(work_ / "big.bin", bytes);

  RunResult put = Qvctl("op1", {"put", "plant1:", "big.bin", "stored.bin"}, "",
                        kTransferMs);
  ASSERT_EQ(put.code, 0) << put.err;
  // Standard error is no terminal here: plain lines, then the end.
  EXPECT_NE(put.err.find("put big.bin  50%  525336/1048576 bytes"),
            std::string::npos)
      << put.err;
  EXPECT_NE(put.err.find("put big.bin done: 1048576 bytes in "),
            std::string::npos);
  EXPECT_TRUE(ReadFile(server_.Path("stored.bin")) == bytes);

  RunResult get = Qvctl("op1", {"get", "plant1:", "stored.bin", "back.bin"}, "",
                        kTransferMs);
  ASSERT_EQ(get.code, 0) << get.err;
  EXPECT_NE(get.err.find("get stored.bin done: 1048576 bytes in "),
            std::string::npos)
      << get.err;
  EXPECT_TRUE(ReadFile(work_ / "back.bin") == bytes);

  // Quiet: neither progress nor the done line.
  RunResult quiet =
      Qvctl("op1", {"-q", "get", "plant1:", "stored.bin", "again.bin"}, "",
            kTransferMs);
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(ReadFile(work_ / "again.bin") == bytes);
}

TEST_F(QvctlTest, TransferRefusalsGiveOne) {
  WriteFile(work_ / "small.txt", "small\n");
  struct Case {
    const char* login;
    std::vector<std::string> args;
    std::vector<std::string> err;  // standard error holds each
  };
  const std::vector<Case> cases = {
      // The server names the file as it resolved it in its work folder.
      {"op1",
       {"get", "plant1:", "missing.bin", "local.bin"},
       {"qvctl: refused: can't_open ", "missing.bin access: rb\n"}},
      // eng2 lacks the cfgwrite right: the library refuses to start.
      {"eng2",
       {"put", "plant1:", "small.txt", "small.txt"},
       {"qvctl: ?file can't_open by_mask put_file\n"}},
      {"op1",
       {"put", "plant1:", "absent.txt", "x.txt"},
       {"qvctl: cannot read absent.txt\n"}},
      {"op1",
       {"get", "ghost", "a", "b"},
       {"qvctl: ghost is not present on any connected server\n"}},
  };
  for (const Case& c : cases) {
    RunResult r = Qvctl(c.login, c.args);
    EXPECT_EQ(r.code, 1) << c.err[0] << "\n" << r.err;
    for (const std::string& text : c.err) {
      EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    }
  }
  // The refused fetch left neither the file nor its temporary file.
  EXPECT_NE(std::system(("ls " + work_.Path() + " | grep -q local").c_str()),
            0);
  EXPECT_EQ(ReadFile(server_.Path("small.txt")), "");
}

// While qvctl is logged in, a plain abonent (every right) asks it for files
// and commands: nothing is read, written or run, and the folder qvctl
// confined its library to is gone when it ends.
TEST_F(QvctlTest, ServesNoFileAndRunsNoCommandForAnotherNode) {
  WriteFile(work_ / "secret.txt", "the operator's file\n");
  std::filesystem::create_directories(work_ / "tmp");
  std::filesystem::create_directories(server_.Path("pump1"));
  WriteFile(server_.Path("pump1/mine.txt"), "pump1's file\n");
  Child listen;
  ASSERT_TRUE(
      listen.Start(Argv("op1", {"-v", "listen", "--count", "1", "-t", "10"}),
                   {work_.Path(),
                    {{"QV_PASSWORD", "op1-secret"},
                     {"TMPDIR", work_ / "tmp"},
                     {"XDG_RUNTIME_DIR", ""}},
                    work_ / "stdout",
                    work_ / "stderr"}));
  // pump1 waits for op1 to appear, so op1 is there before pump1 starts.
  ASSERT_TRUE(listen.WaitForError("qvctl: logged in as op1!", kRunMs))
      << listen.Err();
  server_.StartNode(
      "pump1",
      {"pump1",
       "pump1-secret",
       std::to_string(port_),
       "1",
       2,  // a stop right after "bye" could lose it
       {"w|op1!", "g|op1|passwd|/etc/passwd", "g|op1|secret|secret.txt",
        "g|op1|up|../secret.txt", "P|op1|mine.txt|written.txt", "f|4|10",
        "s|op1|sys|system echo ran >ran.txt", "s|op1|dir|Mkdir made",
        "s|op1|sys|Rm secret.txt", "s|op1|dir|Crcfile secret.txt",
        "s|op1|dir|Mkdir ", "m|5|5", "s|op1|note|bye"}},
      "pump1");
  server_.Process("pump1").EndWithin(kRunMs);
  ASSERT_TRUE(listen.WaitForEnd(kRunMs)) << listen.Err();
  EXPECT_EQ(listen.code(), 0) << listen.Err();

  const std::string out = server_.Read("pump1.out");
  for (const char* refusal :
       {"F ", "can't_open /etc/passwd access: rb", "secret.txt access: rb",
        "can't_open ../secret.txt access: rb", "written.txt", "access: wb",
        "|?system: access_dinied", "|?Mkdir can't_create made",
        "|?Rm can't_remove secret.txt", "|?Crcfile doesn't_exist ",
        "|?Mkdir can't_create \n"})
    EXPECT_NE(out.find(refusal), std::string::npos) << refusal << "\n" << out;
  EXPECT_EQ(out.find(" 100\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("the operator's file"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(server_.Path("pump1/secret")));
  EXPECT_EQ(ReadFile(work_ / "secret.txt"), "the operator's file\n");
  EXPECT_FALSE(std::filesystem::exists(work_ / "ran.txt"));
  EXPECT_FALSE(std::filesystem::exists(work_ / "made"));
  EXPECT_FALSE(std::filesystem::exists(work_ / "written.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(work_ / "tmp"));
}

// Usage errors are found before anything is sent; no server is needed.
TEST(QvctlUsageTest, UsageErrorsGiveTwoAndHelpGivesZero) {
  qv::test::TempFolder dir;
  struct Case {
    std::vector<std::string> args;
    bool password;
    int code;
    std::string text;  // in the output (stdout for 0, stderr for 2)
  };
  const std::vector<Case> cases = {
      {{}, true, 2, "no command given"},
      {{"frobnicate"}, true, 2, "unknown command frobnicate"},
      {{"--password", "x", "who"}, true, 2, "unknown option --password"},
      {{"-t", "0", "who"}, true, 2, "bad time-out: 0"},
      {{"-t", "soon", "who"}, true, 2, "bad time-out: soon"},
      {{"who", "extra"}, true, 2, "too many arguments"},
      {{"send", "op1"}, true, 2, "missing arguments"},
      {{"send", "op1", "text", ""}, true, 2, "the message data are empty"},
      {{"send", "--urgent", "--author", "a", "op1", "t", "x"},
       true,
       2,
       "--urgent sends no author"},
      {{"ping", "plant1"}, true, 2, "ping takes a netserver's name"},
      {{"send", "--lines", "op1", "text", "hi"}, true, 2, "give no TEXT"},
      {{"ping", "plant1:", "--count", "0"}, true, 2, "bad --count: 0"},
      {{"listen", "--count", "-1"}, true, 2, "bad --count: -1"},
      {{"-s"}, true, 2, "option -s needs a value"},
      // Ports are digits only, 1..65535.
      {{"-s", "127.0.0.1:abc", "who"}, true, 2, "bad server address"},
      {{"-s", ":", "who"}, true, 2, "no host before the port"},
      {{"-s", "127.0.0.1:0", "who"}, true, 2, "a number 1..65535"},
      {{"-s", "127.0.0.1:1117x", "who"}, true, 2, "a number 1..65535"},
      {{"-s", "127.0.0.1:70000", "who"}, true, 2, "a number 1..65535"},
      {{"-s", "127.0.0.1:", "who"}, true, 2, "a number 1..65535"},
      {{"--version"}, false, 0, "protocol version text 0.47 "},
      {{"who"}, false, 2, "no password: set QV_PASSWORD"},
      {{"--help"}, false, 0, "usage: qvctl [options] COMMAND"},
      {{"put", "--help"}, false, 0, "usage: qvctl put DEST LOCAL REMOTE"},
      {{"listen", "-h"}, false, 0, "usage: qvctl listen"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {QV_QVCTL_PATH, "-u", "op1", "-s",
                                     "127.0.0.1:9"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<std::pair<std::string, std::string>> env;
    if (c.password) env.push_back({"QV_PASSWORD", "op1-secret"});
    // QV_PASSWORD may be set where the tests run: an empty value unsets it.
    if (!c.password) env.push_back({"QV_PASSWORD", ""});
    Child child;
    ASSERT_TRUE(child.Start(argv, {dir.Path(), env, dir / "out", dir / "err"}));
    ASSERT_TRUE(child.WaitForEnd(kRunMs));
    std::string where = c.code == 0 ? child.Out() : child.Err();
    EXPECT_EQ(child.code(), c.code) << c.text << "\n" << child.Err();
    EXPECT_NE(where.find(c.text), std::string::npos) << where;
  }
}

}  // namespace

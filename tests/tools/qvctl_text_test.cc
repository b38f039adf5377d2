// qvctl's command line and the texts it prints, without a server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/qvctl/cli.h"
#include "tools/qvctl/json_report.h"
#include "tools/qvctl/text_format.h"

namespace {

using qvctl::Invocation;

bool Parse(const std::vector<std::string>& args, Invocation* inv,
           std::string* error) {
  std::vector<const char*> argv = {"qvctl"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return qvctl::ParseCommandLine(static_cast<int>(argv.size()), argv.data(),
                                 inv, error);
}

TEST(QvctlTextTest, ControlBytesAreEscapedInLines) {
  const struct {
    std::string bytes, shown;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {"back\\slash", "back\\\\slash"},
      {std::string("\x00\x1f\x7f", 3), "\\x00\\x1F\\x7F"},
      {"\xE9t\xE9", "\xE9t\xE9"},  // 8-bit text is kept
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qvctl::EscapeData(c.bytes), c.shown);
}

TEST(QvctlTextTest, JsonStringsKeepUtf8AndEveryOtherByteValue) {
  const struct {
    std::string bytes, json;
  } cases[] = {
      {"op1", "\"op1\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\nb\tc\r", "\"a\\nb\\tc\\r\""},
      {std::string("\x00\x01\x7f", 3), "\"\\u0000\\u0001\\u007F\""},
      {"Pumpe l\xC3\xA4uft", "\"Pumpe l\xC3\xA4uft\""},  // UTF-8 kept
      {"\xE9\xFF", "\"\\u00E9\\u00FF\""},  // not UTF-8: read as Latin-1
  };
  for (const auto& c : cases) EXPECT_EQ(qvctl::JsonString(c.bytes), c.json);
}

TEST(QvctlTextTest, Utf8IsTellableFromOtherBytes) {
  const struct {
    std::string bytes;
    bool utf8;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA4", true},           // a umlaut
      {"\xE2\x82\xAC", true},       // euro sign
      {"\xF0\x9F\x94\xA7", true},   // a four-byte form
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC3", false},              // cut short
      {"\xE4uft", false},           // Latin-1
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // a lone continuation
      {"\xE2\x82", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qvctl::IsUtf8(c.bytes), c.utf8) << qvctl::EscapeData(c.bytes);
  }
}

TEST(QvctlTextTest, DataGoAsTextOrBase64) {
  EXPECT_EQ(qvctl::Base64(""), "");
  EXPECT_EQ(qvctl::Base64("f"), "Zg==");
  EXPECT_EQ(qvctl::Base64("fo"), "Zm8=");
  EXPECT_EQ(qvctl::Base64("foo"), "Zm9v");
  EXPECT_EQ(qvctl::Base64(std::string("\x00\xFF\xFE\x01", 4)), "AP/+AQ==");
  EXPECT_EQ(qvctl::JsonDataField("l\xC3\xA4uft"), "\"data\":\"l\xC3\xA4uft\"");
  EXPECT_EQ(qvctl::JsonDataField("\xE4"), "\"data_base64\":\"5A==\"");
}

TEST(QvctlTextTest, TimesInIso8601Utc) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  const struct {
    long long ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400000LL + 42, "2000-02-29T00:00:00.042Z"},
      {1798218970123LL, "2026-12-25T17:16:10.123Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qvctl::IsoTime(system_clock::time_point(milliseconds(c.ms))),
              c.text);
  }
}

TEST(QvctlTextTest, LineEndsLoseTheirBlanks) {
  EXPECT_EQ(qvctl::TrimLineEnds("Ok list: op1 "), "Ok list: op1");
  EXPECT_EQ(qvctl::TrimLineEnds("Ok who 0 :\n: 1.   plant1: cfg1 op1 \n:.\n"),
            "Ok who 0 :\n: 1.   plant1: cfg1 op1\n:.\n");
  EXPECT_EQ(qvctl::TrimLineEnds("  a  \n  \n"), "  a\n\n");
}

TEST(QvctlTextTest, MessagesAsLineAndJson) {
  qvctl::ShownMessage m;
  m.server = 2;
  m.serverName = "plant1";
  m.source = "eng2!AQA";
  m.destination = "op1";
  m.type = "text";
  m.data = "two\nlines";
  m.seq = 77;
  EXPECT_EQ(qvctl::MessageLine(m), "plant1 eng2!AQA text 9 two\\nlines");
  EXPECT_EQ(qvctl::MessageJson(m),
            "{\"server\":2,\"server_name\":\"plant1\",\"source\":"
            "\"eng2!AQA\",\"destination\":\"op1\",\"type\":\"text\","
            "\"author\":\"\",\"seq\":77,\"from_server\":false,\"length\":9,"
            "\"data\":\"two\\nlines\"}");
  // A server whose name is not known yet is shown by its number.
  m.serverName.clear();
  EXPECT_EQ(qvctl::MessageLine(m).rfind("2 eng2!AQA ", 0), 0u);
}

TEST(QvctlTextTest, ReportsReadIntoJson) {
  const struct {
    const char* command;
    bool full;
    std::string text, json;
  } cases[] = {
      {"status", false,
       "Ok servers :\n: 1.   plant1 CONNECT       127.0.0.1:1117 22.12.2026 "
       "17:36:22 427/246 97E6\n: 2.   unknown SYNCING    10.0.0.2:1117 "
       "01.01.1970 00:00:00 0/0 \n:.\n",
       "{\"report\":\"status\",\"servers\":[{\"number\":1,\"name\":\"plant1\","
       "\"state\":\"CONNECT\",\"address\":\"127.0.0.1\",\"port\":1117,"
       "\"login_time\":\"2026-12-22T17:36:22\",\"bytes_in\":427,"
       "\"bytes_out\":246,\"checksum\":\"97E6\"},{\"number\":2,\"name\":"
       "\"unknown\",\"state\":\"SYNCING\",\"address\":\"10.0.0.2\",\"port\":"
       "1117,\"login_time\":\"1970-01-01T00:00:00\",\"bytes_in\":0,"
       "\"bytes_out\":0,\"checksum\":\"\"}]}"},
      {"who", true,
       "Ok who 1 :\n: 1.   plant1: cfg1#AQA op1!+DX\n: 2.   plant2: \n:.\n",
       "{\"report\":\"who\",\"full\":true,\"servers\":[{\"number\":1,\"name\":"
       "\"plant1\",\"nodes\":[\"cfg1#AQA\",\"op1!+DX\"]},{\"number\":2,"
       "\"name\":\"plant2\",\"nodes\":[]}]}"},
      {"list", false, "Ok list: cfg1 op1",
       "{\"report\":\"list\",\"logins\":[\"cfg1\",\"op1\"]}"},
      {"list", false, "Ok list:", "{\"report\":\"list\",\"logins\":[]}"},
      {"diff", false, "Ok diff :\n: plant2: eng2 pump1\n:.\n",
       "{\"report\":\"diff\",\"servers\":[{\"name\":\"plant2\",\"missing\":"
       "[\"eng2\",\"pump1\"]}]}"},
      {"check", false, "Ok check :\n: plant1:op1!AB plant2:op1!CD\n:.\n",
       "{\"report\":\"check\",\"pairs\":[[\"plant1:op1!AB\",\"plant2:op1!CD\"]]"
       "}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qvctl::ReportJson(c.command, c.full, c.text), c.json)
        << c.command;
  }
}

TEST(QvctlTextTest, AnswersReadIntoJson) {
  const struct {
    const char* command;
    std::string text;
    std::string tail;  // what follows the "answer" field
  } cases[] = {
      {"boottime", "Ok boottime: 22.12.2026 17:36:10", "}"},
      {"astat",
       "Ok astat :\n: cfg1 2 s: all=26 rp=1 ac=0 psh=0 ,r: all=3 rp=0 ac=17 "
       "hol=4\n:.\n",
       ",\"title\":\"astat\",\"lines\":[\"cfg1 2 s: all=26 rp=1 ac=0 psh=0 ,r: "
       "all=3 rp=0 ac=17 hol=4\"],\"nodes\":[{\"login\":\"cfg1\",\"queued\":2,"
       "\"sent\":{\"all\":26,\"rp\":1,\"ac\":0,\"psh\":0},\"received\":"
       "{\"all\":3,\"rp\":0,\"ac\":17,\"hol\":4}}]}"},
      {"abons",
       "Ok abons :\n:     eng2 CLOSED        127.0.0.1:35705 22.12.2026 "
       "17:36:43 54\n:.\n",
       ",\"title\":\"abons\",\"lines\":[\"    eng2 CLOSED        "
       "127.0.0.1:35705 22.12.2026 17:36:43 54\"],\"nodes\":[{\"login\":"
       "\"eng2\",\"state\":\"CLOSED\",\"address\":\"127.0.0.1\",\"port\":"
       "35705,\"login_time\":\"2026-12-22T17:36:43\",\"rights\":\"54\"}]}"},
      {"Ls",
       "Ok Ls /run\\\nmy notes 12 22.12.2026 17:36:10 a\nlogs 0 22.12.2026 "
       "17:36:11 /\n",
       ",\"folder\":\"/run\\\\\",\"entries\":[{\"name\":\"my notes\",\"size\":"
       "12,\"time\":\"2026-12-22T17:36:10\",\"directory\":false},{\"name\":"
       "\"logs\",\"size\":0,\"time\":\"2026-12-22T17:36:11\",\"directory\":"
       "true}]}"},
      // A node's "servers" answer is its status report.
      {"servers",
       "Ok servers :\n: 1.   plant1 CONNECT       127.0.0.1:1117 22.12.2026 "
       "17:36:22 427/246 97E6\n:.\n",
       ",\"title\":\"servers\",\"lines\":[\"1.   plant1 CONNECT       "
       "127.0.0.1:1117 22.12.2026 17:36:22 427/246 97E6\"],\"servers\":[{"
       "\"number\":1,\"name\":\"plant1\",\"state\":\"CONNECT\",\"address\":"
       "\"127.0.0.1\",\"port\":1117,\"login_time\":\"2026-12-22T17:36:22\","
       "\"bytes_in\":427,\"bytes_out\":246,\"checksum\":\"97E6\"}]}"},
      {"reboot", "?unknown: reboot", "}"},
  };
  for (const auto& c : cases) {
    std::string json = qvctl::AnswerJson("plant1:", "sys", c.command, c.text);
    std::string head = "{\"target\":\"plant1:\",\"type\":\"sys\",\"command\":" +
                       qvctl::JsonString(c.command) +
                       ",\"ok\":" + (c.text[0] == '?' ? "false" : "true") +
                       ",\"answer\":" + qvctl::JsonString(c.text);
    EXPECT_EQ(json, head + c.tail) << c.command;
  }
}

TEST(QvctlTextTest, RoundTripSummary) {
  const struct {
    std::vector<double> ms;
    double min, median, max;
  } cases[] = {
      {{}, 0, 0, 0},
      {{5}, 5, 5, 5},
      {{9, 1, 5}, 1, 5, 9},
      {{4, 1, 3, 10}, 1, 3.5, 10},
  };
  for (const auto& c : cases) {
    qvctl::RoundTrips r = qvctl::Summarise(c.ms);
    EXPECT_DOUBLE_EQ(r.min, c.min);
    EXPECT_DOUBLE_EQ(r.median, c.median);
    EXPECT_DOUBLE_EQ(r.max, c.max);
  }
}

TEST(QvctlTextTest, ProgressAndRates) {
  EXPECT_EQ(qvctl::ProgressText(45, 471859, 1048576, 2),
            " 45%  471859/1048576 bytes  235.9 kB/s");
  EXPECT_EQ(qvctl::ProgressText(7, 4096, -1, 0), "  7%  4096 bytes");
  EXPECT_EQ(qvctl::ProgressText(250, 1, 1, 1), "100%  1/1 bytes  1 B/s");
  EXPECT_EQ(qvctl::RateText(2.5e6), "2.5 MB/s");
  EXPECT_EQ(qvctl::RateText(-3), "0 B/s");
}

TEST(QvctlTextTest, DurationsReadAsAPersonWould) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "1 ms"},        {0.0004, "1 ms"},   {0.0416, "42 ms"},
      {0.9994, "999 ms"}, {0.9996, "1.0 s"},  {2.46, "2.5 s"},
      {59.9, "59.9 s"},   {60, "1 min 00 s"}, {185.4, "3 min 05 s"},
      {-1, "1 ms"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qvctl::DurationText(c.seconds), c.text) << c.seconds;
  }
}

TEST(QvctlCommandLineTest, ConnectionOptionsAnywhereAndInOrder) {
  Invocation inv;
  std::string error;
  ASSERT_TRUE(Parse(
      {"-s", "10.0.0.1", "send", "--server=10.0.0.2:2000", "-vv", "-u", "op1",
       "--author", "desk", "-t", "2.5", "op1", "text", "--", "-not-an-option"},
      &inv, &error))
      << error;
  EXPECT_EQ(inv.servers,
            (std::vector<std::string>{"10.0.0.1:1117", "10.0.0.2:2000"}));
  EXPECT_EQ(inv.login, "op1");
  EXPECT_EQ(inv.verbose, 2);
  EXPECT_DOUBLE_EQ(inv.timeoutSeconds, 2.5);
  EXPECT_EQ(inv.command, "send");
  EXPECT_EQ(inv.Last("author"), "desk");
  EXPECT_EQ(inv.args,
            (std::vector<std::string>{"op1", "text", "-not-an-option"}));
}

TEST(QvctlCommandLineTest, RepeatedCommandOptionsKeepEveryValue) {
  Invocation inv;
  std::string error;
  ASSERT_TRUE(
      Parse({"listen", "--type", "ctl", "--type=cdc", "--json"}, &inv, &error));
  EXPECT_EQ(inv.options["type"], (std::vector<std::string>{"ctl", "cdc"}));
  EXPECT_TRUE(inv.json);
  EXPECT_FALSE(inv.Has("count"));
  EXPECT_EQ(inv.timeoutSeconds, 5);
}

TEST(QvctlCommandLineTest, BadCommandLinesAreRefused) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"who", "--password", "secret"}, "unknown option --password"},
      {{"who", "-p"}, "unknown option -p"},
      {{"who", "--type", "x"}, "unknown option --type"},  // listen's, not who's
      {{"who", "--full=yes"}, "option --full takes no value"},
      {{"-u"}, "option -u needs a value"},
      {{"--login"}, "option --login needs a value"},
      {{"-t", "-1", "who"}, "bad time-out: -1"},
      {{"-t", "nan", "who"}, "bad time-out: nan"},
      {{"-t", "5s", "who"}, "bad time-out: 5s"},
      {{"-s", "a", "-s", "b", "-s", "c", "-s", "d", "-s", "e", "-s", "f",
        "-s", "g", "-s", "h", "-s", "i", "-s", "j", "-s", "k", "who"},
       "at most 10 servers"},
  };
  for (const auto& c : cases) {
    Invocation inv;
    std::string error;
    EXPECT_FALSE(Parse(c.args, &inv, &error)) << c.error;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST(QvctlCommandLineTest, ServerAddressesHaveAWholePort) {
  const struct {
    std::string text, normalised;  // normalised empty: refused
  } cases[] = {
      {"10.0.0.1", "10.0.0.1:1117"},
      {"plant-a:1", "plant-a:1"},
      {"10.0.0.1:65535", "10.0.0.1:65535"},
      {"dtls:10.0.0.1:2000", "dtls:10.0.0.1:2000"},
      {"dtls:10.0.0.1", "dtls:10.0.0.1:1117"},
      {"10.0.0.1:65536", ""},
      {"10.0.0.1:0", ""},
      {"10.0.0.1:+5", ""},
      {"10.0.0.1: 5", ""},
      {"10.0.0.1:5:6", ""},
      {":1117", ""},
      {"dtls::1117", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out, error;
    bool taken = qvctl::CheckServerAddress(c.text, &out, &error);
    EXPECT_EQ(taken, !c.normalised.empty()) << c.text << ": " << error;
    if (taken) {
      EXPECT_EQ(out, c.normalised);
    }
  }
}

TEST(QvctlCommandLineTest, HelpSkipsValueChecks) {
  Invocation inv;
  std::string error;
  ASSERT_TRUE(Parse({"-t", "never", "get", "--help"}, &inv, &error));
  EXPECT_TRUE(inv.help);
  EXPECT_EQ(inv.command, "get");
  EXPECT_NE(qvctl::HelpText("get").find("usage: qvctl get DEST REMOTE LOCAL"),
            std::string::npos);
  for (const char* c : {"status", "who", "list", "diff", "check", "send",
                        "listen", "sys", "dir", "get", "put", "ping"}) {
    EXPECT_TRUE(qvctl::IsCommand(c)) << c;
    EXPECT_EQ(qvctl::HelpText(c).rfind(std::string("usage: qvctl ") + c, 0), 0u)
        << c;
  }
  EXPECT_EQ(qvctl::HelpText("nothing"), "");
}

TEST(QvctlCommandLineTest, NumbersAreReadWhole) {
  long count = 0;
  EXPECT_TRUE(qvctl::ReadCount("12", 1, 100, &count));
  EXPECT_EQ(count, 12);
  for (const char* bad :
       {"", "0", "101", "-1", "1e2", "12x", " 3", "99999999999999999999"}) {
    EXPECT_FALSE(qvctl::ReadCount(bad, 1, 100, &count)) << bad;
  }
  double seconds = 0;
  EXPECT_TRUE(qvctl::ReadSeconds("0.25", 10, &seconds));
  EXPECT_DOUBLE_EQ(seconds, 0.25);
  for (const char* bad : {"", "0", "-2", "11", "inf", "1,5"}) {
    EXPECT_FALSE(qvctl::ReadSeconds(bad, 10, &seconds)) << bad;
  }
}

}  // namespace

// The server program's command line: each option, the order of the tests,
// the ends (-h, unknown arguments) and the usage text.
#include "programs/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace {

const char kUsage[] =
    "Usage: /tmp/qvRUN/netsrv [-d +v] [-xFile.xml]\n"
    "-lLogFile - write to log file\n"
    "-Z selfname\n"
    "-P selfport\n"
    "-d daemon\n"
    "-Dnn debug on= nn\n"
    "-v verbose +/- \n";

struct Parsed {
  CommandLineResult result;
  ProgramOptions options;
  std::string stderrText;
};

Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/tmp/qvRUN/netsrv");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  Parsed parsed;
  testing::internal::CaptureStderr();
  parsed.result = ParseCommandLine(static_cast<int>(args.size()), argv.data(),
                                   parsed.options);
  parsed.stderrText = testing::internal::GetCapturedStderr();
  return parsed;
}

std::string Describe(const ProgramOptions& o) {
  std::ostringstream out;
  out << "daemon=" << o.daemon << " level=" << o.logLevel
      << " log=" << o.logFile << " ini=" << o.settingsFile << " port=" << o.port
      << " debug=" << o.debug;
  return out.str();
}

TEST(CommandLineTest, OptionsSetTheirValues) {
  const std::string kLongIni = "/tmp/" + std::string(400, 'i') + ".ini";
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{}, "daemon=0 level=4 log= ini= port=0 debug=0"},
      {{"-d"}, "daemon=1 level=4 log= ini= port=0 debug=0"},
      {{"-I/etc/qv/other.ini"},
       "daemon=0 level=4 log= ini=/etc/qv/other.ini port=0 debug=0"},
      {{"-I" + kLongIni},
       "daemon=0 level=4 log= ini=" + kLongIni + " port=0 debug=0"},
      {{"+v"}, "daemon=0 level=5 log= ini= port=0 debug=0"},
      {{"-v"}, "daemon=0 level=3 log= ini= port=0 debug=0"},
      {{"-nolog"}, "daemon=0 level=0 log= ini= port=0 debug=0"},
      {{"-lsrv.log"}, "daemon=0 level=4 log=srv.log ini= port=0 debug=0"},
      {{"-l"}, "daemon=0 level=4 log= ini= port=0 debug=0"},
      {{"-D7"}, "daemon=0 level=4 log= ini= port=0 debug=7"},
      {{"-P4000"}, "daemon=0 level=4 log= ini= port=4000 debug=0"},
      {{"-Px"}, "daemon=0 level=4 log= ini= port=0 debug=0"},
      // Arguments that begin with neither '-' nor '+' are not looked at.
      {{"plain", "v", "d"}, "daemon=0 level=4 log= ini= port=0 debug=0"},
      // Later arguments override earlier ones.
      {{"-nolog", "-lsrv.log"},
       "daemon=0 level=0 log=srv.log ini= port=0 debug=0"},
      {{"-nolog", "+v"}, "daemon=0 level=5 log= ini= port=0 debug=0"},
      {{"+v", "-v", "-P1", "-P2"}, "daemon=0 level=3 log= ini= port=2 debug=0"},
      // "-log" is -l with the file "og": the tests run in a fixed order.
      {{"-log"}, "daemon=0 level=4 log=og ini= port=0 debug=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    Parsed parsed = Parse(c.args);
    EXPECT_EQ(parsed.result, CommandLineResult::kRun);
    EXPECT_EQ(parsed.stderrText, "");
    EXPECT_EQ(Describe(parsed.options), c.expected);
  }
}

TEST(CommandLineTest, HelpWritesTheUsageAndEnds) {
  for (const char* arg : {"-h", "-help"}) {
    SCOPED_TRACE(arg);
    Parsed parsed = Parse({arg, "-P5"});
    EXPECT_EQ(parsed.result, CommandLineResult::kEnd);
    EXPECT_EQ(parsed.stderrText, kUsage);
    EXPECT_EQ(parsed.options.port, 0);  // nothing after -h is read
  }
}

TEST(CommandLineTest, UnknownArgumentIsNamedBeforeTheUsage) {
  // -x and -Z are named by the usage text but are not options; -dd and -vv
  // are no exact match.
  for (const char* arg : {"-x", "-Z", "-xnet.xml", "-dd", "-vv", "+d", "-"}) {
    SCOPED_TRACE(arg);
    Parsed parsed = Parse({"-d", arg, "-P5"});
    EXPECT_EQ(parsed.result, CommandLineResult::kError);
    EXPECT_EQ(parsed.stderrText,
              std::string("?!unknown: key: ") + arg + "\n" + kUsage);
    EXPECT_EQ(parsed.options.port, 0);
  }
}

}  // namespace
}  // namespace qv

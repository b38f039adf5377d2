/*
 * Reads the argument list into the caller's ProgramOptions in one pass from left to right. Help or
 * an unknown argument ends the pass at once, so options read before it are already stored and the
 * caller must look at the result. When an option is repeated, the last one counts.
 */
#include "programs/command_line.h"

#include <cstdio>
#include <cstring>

#include "config/settings.h"

namespace qv {

namespace {

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

void WriteUsage(const char* program) {
  std::fprintf(stderr, "Usage: %s [-d +v] [-xFile.xml]\n",
               program ? program : "");
  std::fputs("-lLogFile - write to log file\n", stderr);
  std::fputs("-Z selfname\n", stderr);
  std::fputs("-P selfport\n", stderr);
  std::fputs("-d daemon\n", stderr);
  std::fputs("-Dnn debug on= nn\n", stderr);
  std::fputs("-v verbose +/- \n", stderr);
}

CommandLineResult ParseCommandLine(int argc, char** argv,
                                   ProgramOptions& options) {
  const char* program = argc > 0 && argv ? argv[0] : nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A bare word is skipped, but "-" alone goes on and ends as unknown.
    if (!arg || (arg[0] != '-' && arg[0] != '+')) continue;
    // The order of these tests is part of the command line's meaning: the
    // first that fits wins.
    if (std::strcmp(arg, "-d") == 0) {
      options.daemon = true;
    } else if (StartsWith(arg, "-I")) {
      // The value must be joined to the key: "-I a.xml" stores an empty name, and "a.xml" is then
      // skipped as a bare word.
      options.settingsFile = arg + 2;
    } else if (std::strcmp(arg, "+v") == 0) {
      options.logLevel = kVerboseLogLevel;
    } else if (std::strcmp(arg, "-v") == 0) {
      options.logLevel = kQuietLogLevel;
    } else if (std::strcmp(arg, "-nolog") == 0) {
      options.logLevel = kNoLogLevel;
    } else if (StartsWith(arg, "-l")) {
      options.logFile = arg + 2;  // "-l" alone leaves no file: the default
    } else if (StartsWith(arg, "-D")) {
      options.debug = ReadSettingsNumber(arg + 2);
    } else if (StartsWith(arg, "-P")) {
      options.port = ReadSettingsNumber(arg + 2);
    } else if (StartsWith(arg, "-h")) {
      // A prefix test, so "-help" is taken too.
      WriteUsage(program);
      return CommandLineResult::kEnd;
    } else {
      std::fprintf(stderr, "?!unknown: key: %s\n", arg);
      WriteUsage(program);
      return CommandLineResult::kError;
    }
  }
  return CommandLineResult::kRun;
}

}  // namespace qv

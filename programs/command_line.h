// The server program's command line: the options main reads before it
// makes the logger, and the usage text.  Used by ServerMain and tests.
// Single-threaded (the program's start-up).
#ifndef QV_PROGRAMS_COMMAND_LINE_H
#define QV_PROGRAMS_COMMAND_LINE_H

#include <string>

namespace qv {

// Log levels the command line chooses between.
constexpr int kDefaultLogLevel = 4;  // up to " [info]"
constexpr int kVerboseLogLevel = 5;  // +v: " [debug]" too
constexpr int kQuietLogLevel = 3;    // -v: up to " [warn]"
constexpr int kNoLogLevel = 0;       // -nolog: no logger at all

struct ProgramOptions {
  bool daemon = false;  // -d: nothing is logged to standard error
  int logLevel = kDefaultLogLevel;
  std::string logFile;       // -l<path>; empty: none given
  std::string settingsFile;  // -I<path>; empty: the derived name
  int port = 0;              // -P<n>; 0: not given
  int debug = 0;             // -D<n>: DebugMode
};

enum class CommandLineResult {
  kRun,    // go on starting the program
  kEnd,    // -h: the usage text is written; end
  kError,  // an unknown argument: it and the usage text are written; end
};

// Reads argv[1..argc-1] into `options` (which keeps what no argument sets).
// Only arguments that begin with '-' or '+' are looked at.  On -h writes the
// usage text, on an unknown argument "?!unknown: key: %s\n" and the usage
// text, both to standard error, and returns kEnd at once.
CommandLineResult ParseCommandLine(int argc, char** argv,
                                   ProgramOptions& options);

// Writes the usage text to standard error; `program` is the program's path
// as the command line gave it (null is written as an empty text).
void WriteUsage(const char* program);

}  // namespace qv

#endif  // QV_PROGRAMS_COMMAND_LINE_H

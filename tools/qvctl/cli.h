// The command line of qvctl: the connection options every command takes,
// the command word, and the options and arguments of that command.  Parsing
// only; nothing here touches the library.  Single-threaded.
#ifndef QVCTL_CLI_H
#define QVCTL_CLI_H

#include <map>
#include <string>
#include <vector>

namespace qvctl {

// Exit codes of the program.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;    // refused, or a failed answer
constexpr int kExitUsage = 2;     // usage error
constexpr int kExitNoAnswer = 3;  // nothing came back, or no answer in time
constexpr int kExitRefused = 4;   // a server refused the login, saying why
constexpr int kExitInUse = 5;     // the login is already connected elsewhere

// The default server when no -s is given.
constexpr const char* kDefaultServer = "127.0.0.1:1117";
// The library's limit of server slots.
constexpr int kMaxServers = 10;

// One option a command accepts.
struct OptionRule {
  const char* longName;  // without the leading "--"
  char shortName;        // 0 when none
  bool takesValue;
};

// What the command line asks for.
struct Invocation {
  std::vector<std::string> servers;  // in order: servers 1, 2, ...
  std::string login;                 // empty: none given
  std::string passwordFile;          // empty: none given
  double timeoutSeconds = 5;
  int verbose = 0;
  bool help = false;
  bool version = false;  // --version: print the versions, log in nowhere
  bool json = false;     // --json: reports and answers as JSON lines
  bool quiet = false;    // --quiet: no progress, notes or done lines
  std::string command;   // empty: none given
  // Values of the command's own options by long name, each occurrence in
  // order; a flag has one empty value per occurrence.
  std::map<std::string, std::vector<std::string>> options;
  std::vector<std::string> args;  // positional arguments after the command

  bool Has(const std::string& name) const { return options.count(name) > 0; }
  // The last value of an option, or `fallback` when it was not given.
  std::string Last(const std::string& name,
                   const std::string& fallback = "") const;
};

// The options of a command (without the connection options); empty for a
// command without options of its own.  An unknown command gives an empty
// list as well.
std::vector<OptionRule> CommandOptions(const std::string& command);

// Parses argv[1..argc-1].  Connection options may stand before or after the
// command word; "--" ends the options.  Fills `out` and returns true, or
// returns false with the reason in `error` (an unknown option, a missing or
// bad value).  A --help anywhere sets help and skips the value checks of
// the other options.
bool ParseCommandLine(int argc, const char* const* argv, Invocation* out,
                      std::string* error);

// Checks a server address as -s takes it: [dtls:]HOST[:PORT], the port
// digits only and 1..65535.  Gives the address with its port written out
// (1117 when none was given); false with the reason otherwise.
bool CheckServerAddress(const std::string& text, std::string* normalised,
                        std::string* error);

// Reads a whole number in [low, high]; false when the text is not one.
bool ReadCount(const std::string& text, long low, long high, long* value);
// Reads a number of seconds above 0 and at most `high`; false otherwise.
bool ReadSeconds(const std::string& text, double high, double* value);

// The help text of the program (command empty) or of one command; empty
// for an unknown command.
std::string HelpText(const std::string& command);
// True for the commands qvctl knows.
bool IsCommand(const std::string& command);

}  // namespace qvctl

#endif  // QVCTL_CLI_H

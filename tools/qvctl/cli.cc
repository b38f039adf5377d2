/*
 * Turns the argument vector into an Invocation and supplies the help texts. ParseCommandLine walks
 * the arguments once; the first word that is not an option becomes the command, and its table row
 * adds the options accepted from there on. Each option is looked up among the connection options
 * first, then among the command's own, and Store files its value. Server addresses, the time-out
 * and the number of servers are checked only after the walk, so that a help or version request can
 * skip them. The tables are constant, and results leave through the output arguments.
 */
#include "tools/qvctl/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qvctl {

namespace {

// The connection options; every command takes them.
const std::vector<OptionRule> kConnectionOptions = {
    {"server", 's', true},      {"login", 'u', true},    {"timeout", 't', true},
    {"password-file", 0, true}, {"verbose", 'v', false}, {"help", 'h', false},
    {"json", 0, false},         {"quiet", 'q', false},   {"version", 0, false},
};

// The port of a server when its address names none.
constexpr long kDefaultPort = 1117;
constexpr long kHighestPort = 65535;
// The prefix of an address that asks for the secure link.
constexpr char kSecurePrefix[] = "dtls:";

// The commands, with their own options and their help texts.  One row per
// command; the dispatch in main.cc follows the same names.
struct CommandRow {
  const char* name;
  // Only the command's own options; those in kConnectionOptions are accepted for every command and
  // are searched first, so a row that reused one of their names would never see its option.
  std::vector<OptionRule> options;
  const char* help;
};

// The table is built on the first call and lives until the program ends, so the row pointers that
// FindCommand hands out stay valid.
const std::vector<CommandRow>& Commands() {
  static const std::vector<CommandRow> rows = {
      {"status",
       {},
       "usage: qvctl status\n"
       "Connects and prints the state of every server: name, CONNECT or\n"
       "SYNCING, address and port, login time, bytes in/out, checksum.\n"},
      {"who",
       {{"full", 0, false}},
       "usage: qvctl who [--full]\n"
       "Prints the nodes present on each server: their logins, or with\n"
       "--full their full names (login, '!' or '#', host code).\n"},
      {"list",
       {},
       "usage: qvctl list\n"
       "Prints the logins present on any server, each once.\n"},
      {"diff",
       {},
       "usage: qvctl diff\n"
       "Prints, per server, the logins that other servers list and it "
       "misses.\n"},
      {"check",
       {},
       "usage: qvctl check\n"
       "Prints every login that the servers list under two full names.\n"},
      {"send",
       {{"author", 0, true}, {"urgent", 0, false}, {"lines", 0, false}},
       "usage: qvctl send [--author NAME] [--urgent] [--lines] DEST TYPE "
       "[TEXT]\n"
       "Sends one message of TYPE to DEST (a login, a full name, a pattern\n"
       "ending in '*', \"*\", SERVER:NAME or SERVER:).  Without TEXT the\n"
       "data are read from standard input.  --lines sends one message per\n"
       "line of standard input as it comes (without its line feed; empty\n"
       "lines are skipped).  --urgent sends it as a datagram that is not\n"
       "repeated (no author then).  Returns when what was sent has left and\n"
       "the servers have acknowledged it.\n"},
      {"listen",
       {{"type", 0, true}, {"count", 0, true}, {"time", 0, false}},
       "usage: qvctl listen [--type T]... [--count N] [--time] [--json]\n"
       "Prints each message as it arrives, one line each: server, source,\n"
       "type, length and the data with control bytes escaped (\\n, \\xHH);\n"
       "with --json one JSON object per line, the data in \"data\" when\n"
       "they are valid UTF-8, else in \"data_base64\".  --time puts the\n"
       "moment each came first (ISO 8601, UTC; \"time\" in JSON).  --type\n"
       "keeps only messages of the given types.  Stops on Ctrl-C or after N\n"
       "messages.\n"},
      {"sys",
       {},
       "usage: qvctl sys TARGET COMMAND...\n"
       "Sends a \"sys\" command to TARGET (a node's name, or a netserver's\n"
       "name and ':') and prints the answer; exit 1 when it begins with "
       "'?'.\n"
       "Example: qvctl sys plant1: astat\n"},
      {"dir",
       {},
       "usage: qvctl dir TARGET COMMAND...\n"
       "Sends a \"dir\" command (Ls, Pwd, Existdir, Mkdir, Crcfile) to "
       "TARGET\n"
       "and prints the answer; exit 1 when it begins with '?'.\n"},
      {"get",
       {},
       "usage: qvctl get DEST REMOTE LOCAL\n"
       "Fetches the file REMOTE from DEST (a login, a full name, or a\n"
       "netserver's name and ':') into LOCAL.  Progress goes to standard\n"
       "error.  Exit 1 when the other side refuses, with its text.\n"},
      {"put",
       {},
       "usage: qvctl put DEST LOCAL REMOTE\n"
       "Sends the file LOCAL to DEST, stored there as REMOTE (needs the\n"
       "cfgwrite right).  Progress goes to standard error.  Exit 1 when the\n"
       "other side refuses, with its text.\n"},
      {"ping",
       {{"count", 0, true}, {"interval", 0, true}},
       "usage: qvctl ping SERVER: [--count N] [--interval SECONDS]\n"
       "Measures round trips of the netserver's \"echo\" (N of them, 4 "
       "unless\n"
       "given, one a second unless given) and prints min/median/max.\n"},
  };
  return rows;
}

// Needs an exact match, without abbreviations; an unknown or empty name gives nullptr, which every
// caller tests.
const CommandRow* FindCommand(const std::string& name) {
  for (const CommandRow& row : Commands()) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Searches by long name when one is given, otherwise by letter. The test against 0 matters because
// options without a letter store 0 there, and a zero argument would match the first of them. The
// result points into `rules`, so it must be used before that vector changes.
const OptionRule* FindOption(const std::vector<OptionRule>& rules,
                             const std::string& longName, char shortName) {
  for (const OptionRule& rule : rules) {
    if (!longName.empty() ? longName == rule.longName
                          : (shortName != 0 && shortName == rule.shortName)) {
      return &rule;
    }
  }
  return nullptr;
}

// Stores one occurrence of an option: connection options into their
// fields (the time-out's value is checked once parsing is done), the
// command's into `options`.
void Store(const OptionRule& rule, const std::string& value, bool connection,
           Invocation* out) {
  std::string name = rule.longName;
  if (!connection) {
    // Occurrences are appended, never replaced: "--type A --type B" keeps both in order. A flag
    // arrives with an empty value, so its key exists and Has reports it.
    out->options[name].push_back(value);
    return;
  }
  if (name == "server") {
    // The order given is kept because it numbers the servers; the single-valued fields below
    // simply take the last occurrence.
    out->servers.push_back(value);
  } else if (name == "login") {
    out->login = value;
  } else if (name == "password-file") {
    out->passwordFile = value;
  } else if (name == "verbose") {
    ++out->verbose;
  } else if (name == "help") {
    out->help = true;
  } else if (name == "version") {
    out->version = true;
  } else if (name == "json") {
    out->json = true;
  } else if (name == "quiet") {
    out->quiet = true;
  } else if (name == "timeout") {
    // Parked under its long name as raw text; ParseCommandLine takes it out again once it reads
    // the number, so that `options` is left with the command's own entries.
    out->options["timeout"].push_back(value);
  }
}

}  // namespace

// With "--count 3 --count 5" this gives "5". A flag that was given yields its empty value, not the
// fallback, so flags are better asked for with Has.
std::string Invocation::Last(const std::string& name,
                             const std::string& fallback) const {
  auto it = options.find(name);
  return it == options.end() || it->second.empty() ? fallback
                                                   : it->second.back();
}

std::vector<OptionRule> CommandOptions(const std::string& command) {
  const CommandRow* row = FindCommand(command);
  return row ? row->options : std::vector<OptionRule>{};
}

bool IsCommand(const std::string& command) {
  return FindCommand(command) != nullptr;
}

// Digits only, so signs, blanks and an empty text are refused, while leading zeros pass: "007" is
// 7. At most 18 digits are taken, which stays below the limit of a 64-bit long, so strtol cannot
// overflow there. `value` is written only on success.
bool ReadCount(const std::string& text, long low, long high, long* value) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  long v = std::strtol(text.c_str(), nullptr, 10);
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

// `text` and `normalised` may be the same string, as in ParseCommandLine. That works because the
// input is copied first and the result is assigned last, after the final use of `text`. Examples:
// "plant1" becomes "plant1:1117", and "dtls:plant1:0080" becomes "dtls:plant1:80".
bool CheckServerAddress(const std::string& text, std::string* normalised,
                        std::string* error) {
  std::string rest = text;
  std::string prefix;
  // The array size counts the terminating NUL, hence the minus 1. The prefix wins over a host of
  // that name: "dtls:5000" is read as host "5000" on the default port.
  if (rest.compare(0, sizeof kSecurePrefix - 1, kSecurePrefix) == 0) {
    prefix = kSecurePrefix;
    rest.erase(0, sizeof kSecurePrefix - 1);
  }
  // The first colon separates host and port, so a host cannot contain one: for "a:b:1" the port
  // text is "b:1" and is refused. Without a colon, substr takes the whole rest. A trailing colon
  // leaves an empty port text, which ReadCount refuses.
  std::size_t colon = rest.find(':');
  std::string host = rest.substr(0, colon);
  long port = kDefaultPort;
  if (host.empty()) {
    *error = "bad server address \"" + text + "\": no host before the port";
    return false;
  }
  if (colon != std::string::npos &&
      !ReadCount(rest.substr(colon + 1), 1, kHighestPort, &port)) {
    *error = "bad server address \"" + text +
             "\": the port must be a number 1..65535 (digits only)";
    return false;
  }
  *normalised = prefix + host + ":" + std::to_string(port);
  return true;
}

bool ReadSeconds(const std::string& text, double high, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would look like a failure.
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // The end pointer must reach the terminating NUL, so "5s" is refused. The finite test is needed
  // for "nan", which would slip through both comparisons because each is false for it.
  if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v) ||
      v <= 0 || v > high) {
    return false;
  }
  *value = v;
  return true;
}

// On failure `out` may be partly filled and should not be used. An unknown command word is not an
// error at this point: it is stored with no options of its own, and IsCommand tells the caller
// whether it exists.
bool ParseCommandLine(int argc, const char* const* argv, Invocation* out,
                      std::string* error) {
  *out = Invocation();
  // Empty until the command word is met, so the command's own options must follow it: "who --full"
  // parses, "--full who" fails as an unknown option.
  std::vector<OptionRule> own;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" and an empty argument count as words, not options. A text that begins with a
    // dash, such as "-5", needs "--" somewhere before it to be taken as an argument.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (out->command.empty()) {
        out->command = arg;
        own = CommandOptions(arg);
      } else {
        out->args.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      // Only the first "--" is dropped; a later one reaches the branch above and is kept as an
      // ordinary word.
      optionsEnded = true;
      continue;
    }
    std::string longName;
    std::string value;
    // Tells "--author=" with an empty value from "--author" without one; only the second takes the
    // next argument as its value.
    bool hasInlineValue = false;
    std::vector<char> shorts;
    if (arg.compare(0, 2, "--") == 0) {
      longName = arg.substr(2);
      // The split is at the first '=', so "--author=a=b" gives the value "a=b".
      std::size_t eq = longName.find('=');
      if (eq != std::string::npos) {
        value = longName.substr(eq + 1);
        longName.resize(eq);
        hasInlineValue = true;
      }
    } else {
      // -vv counts twice; -s ADDR and -sADDR both give a value.
      shorts.assign(arg.begin() + 1, arg.end());
    }
    if (!longName.empty()) {
      const OptionRule* rule = FindOption(kConnectionOptions, longName, 0);
      bool connection = rule != nullptr;
      if (!rule) rule = FindOption(own, longName, 0);
      if (!rule) {
        *error = "unknown option " + arg;
        return false;
      }
      if (rule->takesValue && !hasInlineValue) {
        if (i + 1 >= argc) {
          *error = "option --" + longName + " needs a value";
          return false;
        }
        // The next argument is taken whatever it looks like, even if it begins with a dash.
        // Advancing `i` keeps the loop from reading it again as an option or a word.
        value = argv[++i];
      } else if (!rule->takesValue && hasInlineValue) {
        *error = "option --" + longName + " takes no value";
        return false;
      }
      Store(*rule, value, connection, out);
      continue;
    }
    // Letters are handled left to right until one takes a value. In "-vsplant1" the 'v' is
    // counted, then 's' takes "plant1"; in "-vs plant1" nothing follows the 's', so the next
    // argument is used.
    for (std::size_t k = 0; k < shorts.size(); ++k) {
      const OptionRule* rule = FindOption(kConnectionOptions, "", shorts[k]);
      bool connection = rule != nullptr;
      // No command row gives its options a letter at present, so this lookup succeeds only once a
      // row gains one.
      if (!rule) rule = FindOption(own, "", shorts[k]);
      if (!rule) {
        *error = std::string("unknown option -") + shorts[k];
        return false;
      }
      if (rule->takesValue) {
        if (k + 1 < shorts.size()) {
          value.assign(shorts.begin() + static_cast<long>(k) + 1, shorts.end());
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          *error = std::string("option -") + shorts[k] + " needs a value";
          return false;
        }
        Store(*rule, value, connection, out);
        // The rest of the cluster was the value, so its letters must not be read as options as
        // well.
        break;
      }
      Store(*rule, "", connection, out);
    }
  }
  // The loop above has already refused unknown options and missing values, even with --help. What
  // is skipped from here on are the checks of the values, so the server addresses stay as they
  // were typed.
  if (out->help || out->version) return true;
  // Each address is replaced in place by its form with the port written out. The list stays empty
  // when no server was named; the default is not filled in here.
  for (std::string& server : out->servers) {
    if (!CheckServerAddress(server, &server, error)) return false;
  }
  // Only the last time-out counts: "-t x -t 3" passes with 3. An empty text is treated like no
  // option and leaves the preset 5 seconds.
  std::string timeout = out->Last("timeout");
  out->options.erase("timeout");
  // The upper bound is 86400 seconds, included; a larger value is refused with the same message as
  // zero or a malformed one.
  if (!timeout.empty() && !ReadSeconds(timeout, 86400, &out->timeoutSeconds)) {
    *error = "bad time-out: " + timeout + " (seconds above 0)";
    return false;
  }
  // Comes after the address checks, so a bad address is reported before an excess of servers. The
  // number in the message is written out and has to follow kMaxServers by hand.
  if (out->servers.size() > static_cast<std::size_t>(kMaxServers)) {
    *error = "at most 10 servers";
    return false;
  }
  return true;
}

std::string HelpText(const std::string& command) {
  if (!command.empty()) {
    const CommandRow* row = FindCommand(command);
    // An unknown command gives an empty string, which lets the caller tell it from a help text.
    return row ? row->help : "";
  }
  // The defaults and exit codes in this text are typed out, not built from the constants, so a
  // change to the default port, the preset time-out or an exit code must be repeated here. The
  // same goes for the command summary when a row is added to the table.
  return "usage: qvctl [options] COMMAND [arguments]\n"
         "\n"
         "The operator's node: logs in to the netservers, runs one command,\n"
         "logs out.\n"
         "\n"
         "Options:\n"
         "  -s, --server ADDR[:PORT]  a netserver; repeat for servers 2, 3 "
         "...\n"
         "                            (default 127.0.0.1:1117);\n"
         "                            dtls:ADDR[:PORT] goes through DTLS\n"
         "  -u, --login NAME          the login (default: $QV_LOGIN)\n"
         "      --password-file FILE  the password is the file's first line\n"
         "                            (else $QV_PASSWORD)\n"
         "  -t, --timeout SECONDS     wait for admission and answers "
         "(default 5)\n"
         "  -v                        more log on standard error (-vv: "
         "traces)\n"
         "  -q, --quiet               no progress, notes or done lines; "
         "results\n"
         "                            and errors only\n"
         "      --json                reports, answers and messages as JSON,"
         "\n"
         "                            one value per line\n"
         "      --version             the versions of qvctl, the library and "
         "the\n"
         "                            protocol\n"
         "  -h, --help                this text; COMMAND --help: the "
         "command's\n"
         "\n"
         "Commands:\n"
         "  status | who [--full] | list | diff | check\n"
         "  send [--lines] DEST TYPE [TEXT]\n"
         "  listen [--type T]... [--count N] [--time]\n"
         "  sys TARGET COMMAND...      dir TARGET COMMAND...\n"
         "  get DEST REMOTE LOCAL      put DEST LOCAL REMOTE\n"
         "  ping SERVER: [--count N]\n"
         "\n"
         "Exit codes: 0 done, 1 refused or failed answer, 2 usage error,\n"
         "3 nothing came back from a server or no answer within the "
         "time-out,\n"
         "4 a server refused the login (its reason is shown), 5 the login "
         "is\n"
         "already connected (another program uses it).\n";
}

}  // namespace qvctl

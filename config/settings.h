// The server program's settings file and the values it leaves behind: which
// roles the process runs, the port handed to ServerOpen, the cfgserver's
// login and password and the time-server choice; the "workdir" key sets the
// process-wide work directory (foundation/file_time.h).
// Read once by read_config on the program's main thread before the roles
// start; single-threaded.  Tests start each case from ResetSettings().
#ifndef QV_CONFIG_SETTINGS_H
#define QV_CONFIG_SETTINGS_H

#include <string>

namespace qv {

// Lines are read into a buffer of this size: at most 297 characters and a
// NUL; a longer line is refused whole with a warning.
constexpr int kSettingsLineSize = 298;
// Words looked at on one line; the rest are ignored.
constexpr int kSettingsMaxWords = 20;
// The cfgserver's password: at most 19 characters and a NUL.
constexpr int kSettingsPasswordSize = 20;
// The cfgserver's login "cfg%d": at most 19 characters and a NUL.
constexpr int kSettingsLoginSize = 20;

struct SettingsState {
  std::string settingsFile;  // the file read_config reads (set by main)
  bool netServerOn = false;  // "net_server on"
  bool cfgServerOn = false;  // "cfg_server on"
  int port = 0;              // port for ServerOpen; 0 means the default 1117
                             // (-P sets it, the "port" key overrides)
  int number = 0;            // "number": the cfgserver's login number
  char cfgLogin[kSettingsLoginSize] = {};  // "cfg%d" when number > 0, else ""
  char password[kSettingsPasswordSize] = {};  // for the "server" lines that
                                              // follow; the build's default
  int timeServerSlot = 0;  // slot chosen with "timeserver"; 0 = none yet
  int dtlsPort = 0;        // "dtls_port": the secure port; 0 = none
  std::string metrics;     // "metrics": address:port of the metrics page;
                           // empty (the default): none is served
};

// The process's settings.
SettingsState& Settings();

// Puts every value back to its default: roles off, port 0, number 0 and an
// empty login, the default password (the build's QV_DEFAULT_PASSWORD), no
// time server; also clears ServerName and sets DebugMode to 0.  The
// settings file name and the work directory are kept.
void ResetSettings();

// Reads Settings().settingsFile and applies every line in order.  A file
// that cannot be opened is reported with "?Can't open: %s\n" (f_printf) and
// leaves every setting as it was.  Unknown keys are reported with
// "read_config: ?unknown: %s\n" through f_printf (standard error, or the
// log when a logger exists).  A line longer than 297 characters is refused
// whole.  That, a number key's value that is not a number, a role key's
// value other than "on" and "off", and a name or password cut to its store
// are warned about as "read_config: FILE line N: ..." at " [warn]" (to
// standard error without a logger); the values are still applied as the
// key's row says.
void read_config();

// Applies one line of the settings file (with or without its line feed);
// comments and blank lines do nothing.  `number` is the line's number in
// the file, named by the warnings (0: not from the file).  Used by
// read_config and by tests.
void ApplySettingsLine(const char* line, int number = 0);

// A number as the settings file and the command line read it: a decimal
// integer from the start of the text, with an optional sign; no digits (or
// null) read as 0; values beyond the range of int are held at its limit.
int ReadSettingsNumber(const char* text);

// The two node calls a "server" line makes; tests replace them to see the
// calls.  Defaults: QVAssignServer and QVSwitchServer.  Results as theirs.
struct SettingsServerCalls {
  int (*assignServer)(int number, const char* address, const char* password);
  int (*switchServer)(int number, int mode);
};
SettingsServerCalls& ServerCalls();

}  // namespace qv

#endif  // QV_CONFIG_SETTINGS_H

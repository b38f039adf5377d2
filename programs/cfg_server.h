// The configuration server's application: the handler the server program
// installs for its node role, the handling of each message it receives
// ("cdc", "ctl", "dkf" logs, the "cdstat" status answer and the "getconf"
// listing of configuration files with their checksums), the filters that
// choose what is logged, and the once-a-second upkeep of the log files.
// Single-threaded: the server program's main loop (the node's service runs
// there in hosted mode).
#ifndef QV_PROGRAMS_CFG_SERVER_H
#define QV_PROGRAMS_CFG_SERVER_H

#include <cstdint>

#include "message/frame.h"

namespace qv {

// The texts the handler formats for the debug log: at most 2,999
// characters (longer ones are cut).
constexpr int kCfgLogTextSize = 3000;
// The "getconf" answer: at most 32,767 characters; entries that would not
// fit are left out.
constexpr int kGetconfAnswerSize = 32768;
// A path built here: directory, '/', name and suffix.
constexpr int kCfgPathSize = 200;

// True when a "cdc" text reports a setting worth logging: "set" (after an
// optional "Ok <word>" and one '?' or '@') followed by a word that begins
// with i, u, o (not "ob...") or c (not the word "cobr").
bool CdcFilter(const char* text);

// True when a "ctl" text is logged at once: it begins with '?', or (after
// an optional "Ok <word>") with "off", "on", "pulse", "start" or "stop".
bool CtlFilter(const char* text);

// True when a "dkf" text is logged: after an optional word "Ok" and one
// '?' or '@', the word "set", or a text beginning with "dk" or "speake"
// other than the word "speakerpv".
bool DkfFilter(const char* text);

// The directory the log files go to (the work directory's "logs", as
// WorkSubdirectory gives it).  Kept as a copy, cut to kCfgPathSize - 1.
// "logs" until set.
void SetCfgLogsDirectory(const char* directory);

// The application handler (installed with QVInitHandler): kind 5 hands the
// QVMsg to CfgMessage; kinds 2, 3, 8 and 9 are logged at level 5 when the
// logger's level is 5 or more; other kinds do nothing.
void CfgHandler(int server, int kind, void* data);

// Handles one received message (a view as delivery hands it: text fields
// NUL-ended, `length` data bytes).  Null is ignored.
void CfgMessage(const QVMsg* message);

// Writes the "getconf" answer for `directory` (relative to the work
// directory) into out (outSize bytes, NUL-ended) and returns its length:
// "Ok getconf: <dir>: " and "name=CRC " for each plain file with at least
// one byte (names with ".." left out; entries that do not fit whole left
// out), or the lister's "?getconf can't_open <D>", or "?getconf:
// wrong_data" for a blank directory or one that would leave the work
// directory (holding "..", or beginning with '/' or '\').  Uses
// ReplyBuffer for the listing.
int BuildGetconfAnswer(const char* directory, char* out, int outSize);

// Sends BuildGetconfAnswer's text to `source` (a login) with type "synfo"
// and `source` as the author.  Returns QVSendMsg's result.
int AnswerGetconf(const char* source, const char* directory);

// Writes the "cdstat" answer into ReplyBuffer and returns its length:
// "Ok cdstat :\n", ": IP <local address>\n" (empty when the address text
// does not begin with a digit), ": netserver <ServerName>\n", ": clock
// <time of the clock>\n", ":.\n".
int BuildCdstatAnswer();

// Sends the "cdstat" answer to `source` (a full name) with type "cdc" and
// an empty author.  Returns QVSendMsg's result.
int AnswerCdstat(const char* source);

// The once-a-second work of the server loop in the cfgserver role: closes,
// trims and compacts idle log files.
void CfgUpkeep(int64_t now);

// The start of the cfgserver role inside the server program: host id from
// the local address, CfgHandler, login, doubling 3 and 3, QVStart, the log
// line "Cfgserver started as: %s", and the directories "common", "logs"
// and "notes" under the work directory (the logs directory is also set
// here).  Every step is taken; returns false when the login was refused.
bool StartCfgServer(const char* login, const char* workDir);

}  // namespace qv

#endif  // QV_PROGRAMS_CFG_SERVER_H

// The node's reports on its servers: status lines, who is present where,
// the union and differences of the presence lists, cross-checks of full
// names, link statistics and counters.  They read the ServerSlots and
// NodeState and do no traffic.  Callers hold NodeLock (the exports take it;
// the remote commands run on the poll thread, which already holds it).
#ifndef QV_NODE_SERVER_QUERIES_H
#define QV_NODE_SERVER_QUERIES_H

#include <cstdint>

#include "foundation/wire.h"

struct QVMsg;

namespace qv {

// Every report is written into a caller's buffer of `capacity` bytes and
// NUL-terminated; a report that would not fit is cut at capacity - 1
// characters.  The exports give them QV_REPORT_SIZE bytes.

// Scratch of the diff report: the union list is built in this many bytes.
constexpr int32_t kDiffScratchSize = 64000;
// The joined full presence lines of the cross-check.  The presence lists are
// kept in full (up to a split message each), so the join gets the same room
// as a report rather than a smaller fixed text.
constexpr int32_t kCrossCheckJoinSize = kReportSize;
// The process-wide text of QVMsgGetFullSource, NUL included.
constexpr int kFullSourceSize = 120;

// The status line of server n ("%8s " name, "CONNECT"/"SYNCING", address
// and port, with detail the login time, bytes and checksum).  0 and an empty
// buffer when n is not 1..10 or the slot is off.
int32_t ServerStatLine(int n, char* buffer, int32_t capacity, bool detail);

// "Ok servers :\n", ": %d. <status line>\n" per slot with a line, ":.\n".
int32_t ServersReport(char* buffer, int32_t capacity);

// The presence line of server n ("%8s: " name, then the full names, or the
// login parts, each followed by a blank).  0 and an empty buffer when the
// slot does not exist or is not connected.
int32_t ServerWhoLine(int n, char* buffer, int32_t capacity, bool full);

// "Ok who %d :\n", ": %d. <presence line>\n" per connected slot, ":.\n".
int32_t WhoReport(char* buffer, int32_t capacity, bool full);

// "Ok list:" followed by the union of the login parts (" name" each).
int32_t ListReport(char* buffer, int32_t capacity);

// "Ok diff :\n", ": <server>: name ...\n" per server that misses names of
// the union, ":.\n".
int32_t DiffReport(char* buffer, int32_t capacity);

// "Ok check :\n", ": <label>X <label>Y\n" per pair of different full names
// with one login part, ":.\n".
int32_t CrossCheckReport(char* buffer, int32_t capacity);

// "Ok astat: <server>:\n" and the link statistics (which this resets) and a
// line feed per connected slot; 0 and an empty text when none is connected.
int32_t AstatReport(char* buffer, int32_t capacity);

// The "astat" command's list: "Ok astat :\n", ": %d. %s %d <statistics>\n"
// per connected slot (statistics reset), ":.\n".
int32_t AstatList(char* buffer, int32_t capacity);

// "Ok remotes :\n", ": %s %s %d %d\n" per remote sender with a name, ":.\n".
int32_t RemotesReport(char* buffer, int32_t capacity);

// Bytes sent << 32 | bytes received, of the process (n = 0, the socket
// counters) or of connected slot n (its link's bytesOut and bytesIn); the
// counters read are reset.  0, with nothing reset, for any other n.
uint64_t ServerStatistic(int n);

// The full name present on the servers for `name` (up to its first blank or
// control character), or `name` itself when it ends with ':'.  0 and an
// empty buffer when unknown.
int32_t FullNameOf(char* buffer, int32_t capacity, const char* name);

// The position of the entry for `name` in the whoList of the first
// connected slot (1..10) whose list holds it, or null.
const char* FindInWhoLists(const char* name);

// True when `name` is present with the workstation mark '!'.
bool IsWorkstation(const char* name);

// nodeRights when a slot is connected, else 0.
int32_t ApplMask();

// The maskText of the first connected slot whose maskText is not empty;
// 0 and an empty buffer when none.
int32_t ApplMaskText(char* buffer, int32_t capacity);

// The serverName of slot n, or "" for n outside 1..10.  Owned by the
// library; changes with the slot's session.
const char* ServerNameOf(int n);

// "<server>:<source>" (or the source alone when the server name is empty)
// in one process-wide buffer of kFullSourceSize bytes that the next call
// overwrites; a longer text is cut.
const char* FullSourceOf(const QVMsg* message);

}  // namespace qv

#endif  // QV_NODE_SERVER_QUERIES_H

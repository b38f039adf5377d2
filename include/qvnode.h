/* qvnode: the exported C interface of the messaging library.
 *
 * Programs of the installation (nodes) link this library to exchange short
 * messages and files with other nodes through up to ten network servers; the
 * server program takes its entry, main, from it.
 *
 * Conventions
 *  1. QVMsg is opaque: read a message only through the QVMsgGet... accessors.
 *  2. Message data are a pointer and an int length; data carry no NUL.
 *  3. Truth values are int: 1 for true, 0 for false.  A flag argument is an
 *     int, and any value other than 0 is true.
 *  4. Texts returned by the library are owned by it.  Each declaration says
 *     how long a returned text stays valid; copy it to keep it longer.
 *  5. Report buffers (char *buffer) are provided by the caller; 64,520 bytes
 *     always suffice (QV_REPORT_SIZE).
 *  6. No C++ exception crosses this interface: every failure becomes the
 *     result given below and, where stated, a log line.
 *
 * Threading: every export may be called from any thread of the program.  The
 * handler is called on the library's poll thread with the library's lock
 * released (file-transfer notices excepted, which come with the lock held;
 * the handler may call the library again from there).
 */
#ifndef QVNODE_H
#define QVNODE_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QV_EXPORT __attribute__((visibility("default")))
#else
#define QV_EXPORT
#endif

/* Room that always suffices for a report written into a caller's buffer. */
#define QV_REPORT_SIZE 64520

/* Kinds of handler calls. */
#define QV_KIND_CLOSED 2   /* a session ended; data: text */
#define QV_KIND_ADMITTED 3 /* admitted by a server; data: text */
#define QV_KIND_NOTICE 4   /* a refusal or new rights; data: text */
#define QV_KIND_MESSAGE 5  /* a message; data: QVMsg * valid during the call */
#define QV_KIND_APPEARED 8 /* nodes appeared; data: text */
#define QV_KIND_GONE 9     /* a node is gone; data: text */

/* A received message.  Opaque. */
typedef struct QVMsg QVMsg;

/* The application's handler: handler(server number 1..10, kind, data). */
typedef void (*QVHandler)(int server, int kind, void *data);

/* ---- Set-up and lifecycle ------------------------------------------------ */

/* Starts the library (initialising it on the first call): the poll thread
 * begins to log in to the switched-on servers.  A second call while started
 * has no effect. */
QV_EXPORT void QVStart(void);
/* Closes every session (each connected server's session is reported with
 * kind 2) and returns when the poll thread has done it, or after about half
 * a second.  The poll thread stays, idle, until QVStart again. */
QV_EXPORT void QVStop(void);
/* Sets the node's login (cut to 31 characters).  1 when taken, 0 when the
 * text is empty or does not begin with a letter or a character above it
 * (code 65 or more), logged as "?No login given! ...". */
QV_EXPORT int QVAssignLogin(const char *login);
/* Gives server number 1..10 its address ("host[:port]", port 1117 unless
 * given; more addresses with "/bits" masks may follow) and password, and
 * leaves the slot switched off.  1 when the slot is set up; 0 for an empty
 * address, a number outside 1..10, an address that does not resolve, or no
 * socket. */
QV_EXPORT int QVAssignServer(int number, const char *address, const char *password);
/* Switches server number 1..10 on (mode 1) or off (mode 0, which closes a
 * running session without kind 2).  1 done; 0 for a bad number, a mode other
 * than 0 and 1, or a server never assigned. */
QV_EXPORT int QVSwitchServer(int number, int mode);
/* Sets the host id that the node reports to its servers. */
QV_EXPORT void QVClientIdent(unsigned int hostId);
/* Installs the application's handler (NULL removes it). */
QV_EXPORT void QVInitHandler(QVHandler handler);
/* Clears the given bits of the handler's enable mask (initially 0x0FFFFFFF)
 * and returns the mask that remains.  Only the bit of value 32 (kind 5) is
 * looked at: cleared, messages wait for QVMsgReceive instead; the other
 * kinds still reach the handler. */
QV_EXPORT unsigned int QVHandlerDisable(unsigned int mask);
/* Sets through how many servers a message by name goes (count, taken when
 * above 0; initially 1).  The second value has no effect. */
QV_EXPORT void QVDoublingInit(int count, int second);
/* As QVDoublingInit, for the next QVSendMsg or QVSendUdp only (the larger
 * of this and the default counts). */
QV_EXPORT void QVOnceTimeDoubling(int count, int second);

/* Confines the file requests, "dir" commands and "Rm", "Ren" and "Rmdir"
 * commands that reach the node from outside to folder: their names resolve
 * inside it, and absolute names, names with a drive and any ".." that would
 * leave it are refused with the command's usual refusal.  The program's own
 * QVget_file and QVput_file local names are not affected.  1 when set; 0,
 * the root unchanged, when folder names no existing directory.  NULL or ""
 * turns it off (the default) and returns 1.  This implementation's
 * addition. */
QV_EXPORT int QVSetFileRoot(const char *folder);
/* 0 refuses the "system" command from outside ("?system: access_dinied")
 * and sets no clock for a "clock" command (it still answers the time); 1
 * (the default) allows both.  Returns the previous choice.  This
 * implementation's addition. */
QV_EXPORT int QVAllowSystem(int on);

/* ---- Sending ------------------------------------------------------------- */

/* Sends a message of the given type to destination (a name, a pattern ending
 * in '*', "*" for every workstation, "server:name" or "server:").  author may
 * be NULL; it is cut to its leading letters, digits, '_' and '.'.  1 when
 * queued on at least one server, 0 otherwise (nothing connected that lists
 * the name, bad arguments, or a message too long for one datagram). */
QV_EXPORT int QVSendMsg(const char *destination, const char *type,
                        const char *author, const void *data, int length);
/* As QVSendMsg, as an urgent datagram: not repeated, not kept in order. */
QV_EXPORT int QVSendUdp(const char *destination, const char *type,
                        const void *data, int length);
/* Sends data as a command to server number 1..10.  1 queued, 0 otherwise. */
QV_EXPORT int QVSendToNServer(int number, const void *data, int length);
/* Sends data as a command to every connected server.  Always 1. */
QV_EXPORT int QVSendToServers(const void *data, int length);
/* Flushes: waits until every connected server's outgoing queue is empty and
 * every frame sent is acknowledged (1), or the time runs out (0).  This
 * implementation's addition. */
QV_EXPORT int QVFlush(int milliseconds);

/* ---- Receiving ----------------------------------------------------------- */

/* The next message that waits (see QVHandlerDisable), or NULL when none.  The
 * message stays valid until the next QVMsgReceive that finds a message. */
QV_EXPORT QVMsg *QVMsgReceive(void);
/* Kept for programs that call them; no effect. */
QV_EXPORT void QVAttach(const char *name);
QV_EXPORT void QVSubscribe(const char *pattern);

/* ---- Message accessors (texts valid as long as the message) -------------- */
/* A NULL msg gives an empty text, or 0.  The data are QVMsgGetLength bytes,
 * followed by a NUL. */

QV_EXPORT const char *QVMsgGetType(const QVMsg *msg);
QV_EXPORT const char *QVMsgGetData(const QVMsg *msg);
QV_EXPORT int QVMsgGetLength(const QVMsg *msg);
QV_EXPORT unsigned int QVMsgGetSeq(const QVMsg *msg);
QV_EXPORT const char *QVMsgGetSource(const QVMsg *msg);
QV_EXPORT const char *QVMsgGetDesti(const QVMsg *msg);
/* The author, or an empty text when the message names none. */
QV_EXPORT const char *QVMsgGetAuthor(const QVMsg *msg);
QV_EXPORT int QVMsgGetServerNumber(const QVMsg *msg);
/* 1 when the message comes from a server itself, 0 when from a node. */
QV_EXPORT int QVMsgIsFromServer(const QVMsg *msg);

/* ---- Queries ------------------------------------------------------------ *
 * Reports are NUL-terminated in the caller's buffer and cut at
 * QV_REPORT_SIZE - 1 characters; each returns the length written (0 with an
 * empty text on any failure).  Server numbers are 1..10; any other number is
 * answered as for a server that does not exist. */

/* The name of the server the message came by ("" for a number outside
 * 1..10); valid until that server's session changes. */
QV_EXPORT const char *QVMsgGetServerName(const QVMsg *msg);
/* "server:source", or the source alone when the server name is empty; in
 * one buffer of 120 bytes (longer texts are cut), valid until the next
 * call; not for concurrent callers. */
QV_EXPORT const char *QVMsgGetFullSource(const QVMsg *msg);
/* "Ok servers :\n", ": n. <status line>\n" per server that is on, ":.\n". */
QV_EXPORT int QVServers(char *buffer);
/* One status line without a line feed: name, CONNECT or SYNCING, address
 * and port, with detail also login time, bytes in/out and checksum.  0 and
 * an empty text for a server that is off or does not exist. */
QV_EXPORT int QVGetServerStat(int number, char *buffer, int detail);
/* "%8s: " and the full names (full) or the logins of the nodes present on
 * that server, no line feed; 0 when it is not connected. */
QV_EXPORT int QVGetServerWho(int number, char *buffer, int full);
/* The server's name, or "" outside 1..10; changes with its session. */
QV_EXPORT const char *QVGetServerName(int number);
/* "Ok who <full> :\n", ": n. <presence line>\n" per connected server, ":.\n". */
QV_EXPORT int QVWho(char *buffer, int full);
/* "Ok list:" and the logins present on any server; no line feed. */
QV_EXPORT int QVList(char *buffer);
/* "Ok diff :\n", ": <server>: <logins it misses>\n" per server, ":.\n". */
QV_EXPORT int QVDiff(char *buffer);
/* "Ok check :\n", one line per login seen under two full names, ":.\n". */
QV_EXPORT int QVCrossCheck(char *buffer);
/* "Ok astat: <server>:\n" and the link statistics (then reset) per
 * connected server; 0 and an empty text when none is connected. */
QV_EXPORT int QVAstat(char *buffer);
/* Bytes sent << 32 | bytes received of the process (0) or of a connected
 * server (1..10); the counters read are reset.  0 otherwise. */
QV_EXPORT unsigned long long QVServerStatistic(int number);
/* 1 when the node of that name is present as a workstation ('!'). */
QV_EXPORT int QVIsArm(const char *name);
/* The full name present for name (a name ending in ':' is copied as it
 * is); 0 and an empty text when unknown. */
QV_EXPORT int QVGetFullName(char *buffer, const char *name);
/* The node's rights when a server is connected, else 0. */
QV_EXPORT int QVApplMask(void);
/* The mask text of the first connected server that sent one; 0 if none. */
QV_EXPORT int QVApplMask2(char *buffer);
/* 1 when that server is connected, else 0. */
QV_EXPORT int QVConnected(int number);
/* 1 when any server is connected, else 0. */
QV_EXPORT int QVConnectionsExist(void);
/* The node's own full name ("-" until a server names it); changes later. */
QV_EXPORT const char *QVWhoami(void);
/* "Ok remotes :\n", ": name dd.hh:mm taken dropped\n" per sender, ":.\n". */
QV_EXPORT int QVShowRemotes(char *buffer);
/* Sets the debug value of the library. */
QV_EXPORT void QVSetDebug(int value);

/* ---- File transfer ------------------------------------------------------- */

/* Fetches remoteName from destination into localName.  The transfer id, or
 * -1 when it cannot start (the reason through QVget_errno). */
QV_EXPORT int QVget_file(const char *destination, const char *localName,
                         const char *remoteName);
/* Sends localName to destination as remoteName.  The transfer id, or -1. */
QV_EXPORT int QVput_file(const char *destination, const char *localName,
                         const char *remoteName);
/* Breaks off transfer id; an unknown or reused id has no effect. */
QV_EXPORT void QVbreak_file(int id);
/* Copies the text of the last failed QVget_file/QVput_file into buffer (room
 * for 100 bytes) when there is one, empties it, and returns its length (0 for
 * none). */
QV_EXPORT int QVget_errno(char *buffer);

/* ---- Helpers ------------------------------------------------------------- */

/* The file's modification time as local "dd.mm.yyyy hh:mm:ss" in out (32
 * bytes suffice); its length, or 0 and "" when the file's status cannot be
 * read or its time is 0. */
QV_EXPORT int Get_FileTime(const char *path, char *out);
/* The modification time as decimal seconds since 1970 (low 32 bits) in out
 * (32 bytes suffice); its length, or 0 and "" when the status cannot be
 * read. */
QV_EXPORT int Get_file_time(const char *path, char *out);
/* Sets access and modification time to text read as a signed 32-bit
 * decimal (leading blanks, sign, digits; no digits give 0).  0 on success,
 * -1 on failure. */
QV_EXPORT int Set_file_time(const char *path, const char *text);
/* Keeps a copy of path as the work directory against which file commands
 * and transfers take relative names; NULL or "" means none.  Returns 0. */
QV_EXPORT int SetWorkDirectory(const char *path);
/* Logs " --- Stopped ---" and closes the server's socket and the last socket
 * opened for a server slot. */
QV_EXPORT void Sockets_Close(void);

/* The server program's entry (runs the netserver and/or cfgserver role).
 * Declared only for the library itself and for programs that ask for it,
 * so that a node program's own main never clashes with it. */
#ifdef QV_DECLARE_MAIN
QV_EXPORT int main(int argc, char **argv);
#endif

#ifdef __cplusplus
}
#endif

#endif /* QVNODE_H */

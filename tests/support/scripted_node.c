/* The node program of the tests that run whole programs.  It links the
 * library through its C header, logs in to one or more servers and, once
 * admitted, carries out the actions of its command line in its current
 * directory; it writes every handler call to its standard output and stops
 * by itself.
 *
 *   scripted_node LOGIN PASSWORD SERVERS HOSTID SECONDS [ACTION...]
 *
 * SERVERS is a port on 127.0.0.1, or "address:port[,address:port...]" for
 * the slots 1, 2, ... (with a doubling count of as many servers).  The
 * actions start once a server has admitted the node; a refusal ends the
 * wait for it, and so do 10 seconds, or the SECONDS of a first action
 * "a|SECONDS" (for lossy networks).  Then, in order:
 *   s|DEST|TYPE|DATA[|AUTHOR]  QVSendMsg (no AUTHOR: NULL); "S? DATA" when
 *                              it is not taken
 *   u|DEST|TYPE|DATA           QVSendUdp (urgent)
 *   n|DEST|COUNT|PACE|SECONDS  "seq <i>" of type "note" for i = 1..COUNT,
 *                              one each PACE ms, a send that is not taken
 *                              tried again, for at most SECONDS; then
 *                              "sent <n>"
 *   w|NAME                     wait (at most 10 s) until NAME has appeared
 *   W|NAME|SECONDS             wait until every server's list of present
 *                              nodes holds NAME
 *   m|COUNT|SECONDS            wait until COUNT messages have arrived
 *   g|DEST|LOCAL|REMOTE        QVget_file
 *   P|DEST|LOCAL|REMOTE        QVput_file
 *   f|COUNT|SECONDS            wait until COUNT transfers have ended
 *   b|DEST|CODE|ID|LENGTH      a raw "Flr" block: code, id, LENGTH bytes 'n'
 *   x|NAME|SECONDS             wait until the file NAME exists
 *   p|MS                       pause
 *   r|FOLDER                   QVSetFileRoot (an empty FOLDER: NULL); then
 *                              "R <result>"
 *   y|ON                       QVAllowSystem; then "Y <previous choice>"
 * After the last action it prints "done", lingers SECONDS, prints
 * "stopping", ends its sessions and prints "end".
 *
 * Output lines:
 *   "K<kind> <text>"           for the handler's kinds 2, 3, 4, 8 and 9;
 *   "M <type>|<source>|<destination>|<author>|<length>|<data>" for each
 *                              message other than "file": the data as it
 *                              came, <length> bytes that may hold line
 *                              feeds, then a line feed;
 *   "F <id> <server> <source> <text>" for each transfer notice;
 *   "G <id> <local>" or "E <error text>" for each transfer start. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "qvnode.h"

#define MAX_SERVERS 10

/* Set by the library's handler thread, read by main: atomic builtins. */
static int admitted;
static int refused;
static int messages;
static int ended;
/* Every name that appeared, each after a blank; a name that no longer fits
 * is left out (the tests use a few short names).  Written by the handler
 * thread only. */
static char present[8192];
static int servers;

static void Pause(int ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}

static int Load(int *counter) {
  return __atomic_load_n(counter, __ATOMIC_SEQ_CST);
}

/* Waits at most `seconds` until *counter reaches `count`. */
static void WaitCount(int *counter, int count, int seconds) {
  int waited;
  for (waited = 0; waited < seconds * 1000 && Load(counter) < count;
       waited += 10)
    Pause(10);
}

/* A notice ends a transfer unless it is a percentage below 100. */
static int IsFinal(const char *text, int length) {
  int i;
  if (length == 0 || length > 2) return 1;
  for (i = 0; i < length; ++i)
    if (text[i] < '0' || text[i] > '9') return 1;
  return 0;
}

static void Handler(int server, int kind, void *data) {
  if (kind == QV_KIND_MESSAGE) {
    QVMsg *m = (QVMsg *)data;
    if (strcmp(QVMsgGetType(m), "file") == 0) {
      printf("F %d %d %s %.*s\n", server, QVMsgGetServerNumber(m),
             QVMsgGetSource(m), QVMsgGetLength(m), QVMsgGetData(m));
      if (IsFinal(QVMsgGetData(m), QVMsgGetLength(m)))
        __atomic_add_fetch(&ended, 1, __ATOMIC_SEQ_CST);
    } else {
      printf("M %s|%s|%s|%s|%d|", QVMsgGetType(m), QVMsgGetSource(m),
             QVMsgGetDesti(m), QVMsgGetAuthor(m), QVMsgGetLength(m));
      fwrite(QVMsgGetData(m), 1, (size_t)QVMsgGetLength(m), stdout);
      printf("\n");
      __atomic_add_fetch(&messages, 1, __ATOMIC_SEQ_CST);
    }
  } else {
    const char *text = data ? (const char *)data : "";
    printf("K%d %s\n", kind, text);
    if (kind == QV_KIND_APPEARED &&
        strlen(present) + strlen(text) + 2 < sizeof present) {
      strcat(present, " ");
      strcat(present, text);
    }
    if (kind == QV_KIND_ADMITTED)
      __atomic_store_n(&admitted, 1, __ATOMIC_SEQ_CST);
    if (kind == QV_KIND_NOTICE && strstr(text, " drop ") != NULL)
      __atomic_store_n(&refused, 1, __ATOMIC_SEQ_CST);
  }
  fflush(stdout);
}

/* Splits "a|b|c|d" in place into at most `count` parts; returns how many. */
static int Split(char *text, char **parts, int count) {
  int n = 0;
  parts[n++] = text;
  while (n < count) {
    char *bar = strchr(parts[n - 1], '|');
    if (bar == NULL) break;
    *bar = 0;
    parts[n++] = bar + 1;
  }
  return n;
}

/* Assigns the servers of SERVERS to the slots 1, 2, ...; 0 on a refusal. */
static int AssignServers(const char *list, const char *password) {
  char all[1024];
  char *at, *next;
  if (strchr(list, ':') == NULL)
    snprintf(all, sizeof all, "127.0.0.1:%s", list);
  else
    snprintf(all, sizeof all, "%s", list);
  for (at = all; at != NULL && servers < MAX_SERVERS; at = next) {
    next = strchr(at, ',');
    if (next != NULL) *next++ = 0;
    ++servers;
    if (!QVAssignServer(servers, at, password) || !QVSwitchServer(servers, 1)) {
      fprintf(stderr, "scripted_node: server %d (%s) refused\n", servers, at);
      return 0;
    }
  }
  if (servers > 1) QVDoublingInit(servers, servers);
  return 1;
}

static void StartTransfer(int put, char **part) {
  char error[128];
  int id = put ? QVput_file(part[1], part[2], part[3])
               : QVget_file(part[1], part[2], part[3]);
  if (id == -1) {
    error[0] = 0;
    QVget_errno(error);
    printf("E %s\n", error);
  } else {
    printf("G %d %s\n", id, part[2]);
  }
}

/* A block made here: 8 head bytes (little-endian) and `length` bytes. */
static void RawBlock(const char *destination, int code, unsigned id,
                     int length) {
  static char block[8 + 6000];
  int i;
  if (length < 0 || length > 6000) return;
  block[0] = (char)(code & 0xFF);
  block[1] = (char)((code >> 8) & 0xFF);
  block[2] = 0;
  block[3] = 0;
  for (i = 0; i < 4; ++i) block[4 + i] = (char)((id >> (8 * i)) & 0xFF);
  memset(block + 8, 'n', (size_t)length);
  QVSendMsg(destination, "Flr", NULL, block, 8 + length);
}

/* Waits at most `seconds` until every server lists `name` as present. */
static void WaitEverywhere(const char *name, int seconds) {
  static char who[40000];
  int waited, i;
  for (waited = 0; waited < seconds * 1000; waited += 20) {
    int everywhere = 1;
    for (i = 1; i <= servers; ++i) {
      who[0] = 0;
      if (QVGetServerWho(i, who, 0) <= 0 || strstr(who, name) == NULL)
        everywhere = 0;
    }
    if (everywhere) return;
    Pause(20);
  }
}

static void SendNumbered(const char *destination, int total, int pace,
                         int seconds) {
  const time_t end = time(NULL) + seconds;
  int sent = 0;
  while (sent < total && time(NULL) < end) {
    char text[32];
    int n = snprintf(text, sizeof text, "seq %d", sent + 1);
    if (QVSendMsg(destination, "note", NULL, text, n)) {
      ++sent;
      if (pace > 0) Pause(pace);
    } else {
      Pause(10);
    }
  }
  printf("sent %d\n", sent);
}

static void Act(char *action) {
  char *part[6];
  const int n = Split(action, part, 6);
  const char what = part[0][0];
  int waited;
  if (what == 's' && (n == 4 || n == 5)) {
    if (!QVSendMsg(part[1], part[2], n == 5 ? part[4] : NULL, part[3],
                   (int)strlen(part[3])))
      printf("S? %s\n", part[3]);
  } else if (what == 'u' && n == 4) {
    QVSendUdp(part[1], part[2], part[3], (int)strlen(part[3]));
  } else if (what == 'n' && n == 5) {
    SendNumbered(part[1], atoi(part[2]), atoi(part[3]), atoi(part[4]));
  } else if (what == 'w' && n == 2) {
    for (waited = 0; waited < 10000 && strstr(present, part[1]) == NULL;
         waited += 10)
      Pause(10);
  } else if (what == 'W' && n == 3) {
    WaitEverywhere(part[1], atoi(part[2]));
  } else if (what == 'm' && n == 3) {
    WaitCount(&messages, atoi(part[1]), atoi(part[2]));
  } else if ((what == 'g' || what == 'P') && n == 4) {
    StartTransfer(what == 'P', part);
  } else if (what == 'f' && n == 3) {
    WaitCount(&ended, atoi(part[1]), atoi(part[2]));
  } else if (what == 'b' && n == 5) {
    RawBlock(part[1], atoi(part[2]), (unsigned)strtoul(part[3], NULL, 10),
             atoi(part[4]));
  } else if (what == 'x' && n == 3) {
    struct stat st;
    const int limit = atoi(part[2]) * 1000;
    for (waited = 0; waited < limit && stat(part[1], &st) != 0; waited += 10)
      Pause(10);
  } else if (what == 'p' && n == 2) {
    Pause(atoi(part[1]));
  } else if (what == 'r' && n == 2) {
    printf("R %d\n", QVSetFileRoot(part[1][0] != 0 ? part[1] : NULL));
  } else if (what == 'y' && n == 2) {
    printf("Y %d\n", QVAllowSystem(atoi(part[1])));
  } else {
    fprintf(stderr, "scripted_node: unknown action\n");
  }
  fflush(stdout);
}

int main(int argc, char **argv) {
  long seconds;
  int i = 6, waited, admission = 10000;
  if (argc < 6) {
    fprintf(stderr,
            "usage: scripted_node LOGIN PASSWORD SERVERS HOSTID SECONDS "
            "[ACTION...]\n");
    return 2;
  }
  seconds = strtol(argv[5], NULL, 10);
  setvbuf(stdout, NULL, _IOLBF, 0);
  QVClientIdent((unsigned int)strtoul(argv[4], NULL, 10));
  QVInitHandler(Handler);
  QVAssignLogin(argv[1]);
  if (!AssignServers(argv[3], argv[2])) return 2;
  QVStart();

  if (argc > 6 && strncmp(argv[6], "a|", 2) == 0)
    admission = atoi(argv[i++] + 2) * 1000;
  for (waited = 0; waited < admission && !Load(&admitted) && !Load(&refused);
       waited += 10)
    Pause(10);
  /* The rights come with the admission's "name"; give them a moment. */
  if (Load(&admitted)) Pause(200);
  for (; i < argc && Load(&admitted); ++i) {
    char action[4096];
    snprintf(action, sizeof action, "%s", argv[i]);
    Act(action);
  }
  printf("done\n");
  Pause((int)(seconds * 1000));
  printf("stopping\n");
  QVStop();
  printf("end\n");
  return 0;
}

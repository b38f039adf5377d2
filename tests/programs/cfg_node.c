/* A node program for the configuration server's tests through the real
 * server program.  It links the library through its C header, logs in to
 * one server on 127.0.0.1 and, once admitted, carries out the actions of
 * its command line in its current directory; it writes what it sees to its
 * standard output, one line each, and stops by itself.
 *
 *   cfg_node LOGIN PASSWORD PORT HOSTID SECONDS [ACTION...]
 *
 * Actions, in order:
 *   s|DEST|TYPE|DATA[|AUTHOR]  QVSendMsg (no AUTHOR: NULL)
 *   m|COUNT|SECONDS            wait until COUNT messages have arrived
 *   g|DEST|LOCAL|REMOTE        QVget_file
 *   f|COUNT|SECONDS            wait until COUNT transfers have ended
 *   x|NAME|SECONDS             wait until the file NAME exists
 *   w|NAME                     wait (at most 10 s) until NAME has appeared
 *   p|MS                       pause
 * Output lines: "M <type>|<source>|<author>|<length>|<data>" for each
 *   message other than "file", its data with '\' written "\\" and a line
 *   feed "\n"; "G <id> <local>" or "E <error text>" for each transfer
 *   start; "F <text>" for each transfer notice; "K<kind> <text>" for the
 *   other handler calls; "done"; "end". */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "qvnode.h"
#include "tests/support/node_program.h"

static int messages;
static int ended;

/* A notice ends a transfer unless it is a percentage below 100. */
static int IsFinal(const char *text, int length) {
  int i;
  if (length == 0 || length > 2) return 1;
  for (i = 0; i < length; ++i)
    if (text[i] < '0' || text[i] > '9') return 1;
  return 0;
}

static void PrintEscaped(const char *data, int length) {
  int i;
  for (i = 0; i < length; ++i) {
    if (data[i] == '\n') {
      fputs("\\n", stdout);
    } else if (data[i] == '\\') {
      fputs("\\\\", stdout);
    } else {
      putchar(data[i]);
    }
  }
}

static void Handler(int server, int kind, void *data) {
  (void)server;
  if (kind == QV_KIND_MESSAGE) {
    QVMsg *m = (QVMsg *)data;
    if (strcmp(QVMsgGetType(m), "file") == 0) {
      printf("F %.*s\n", QVMsgGetLength(m), QVMsgGetData(m));
      if (IsFinal(QVMsgGetData(m), QVMsgGetLength(m)))
        __atomic_add_fetch(&ended, 1, __ATOMIC_SEQ_CST);
    } else {
      printf("M %s|%s|%s|%d|", QVMsgGetType(m), QVMsgGetSource(m),
             QVMsgGetAuthor(m), QVMsgGetLength(m));
      PrintEscaped(QVMsgGetData(m), QVMsgGetLength(m));
      printf("\n");
      __atomic_add_fetch(&messages, 1, __ATOMIC_SEQ_CST);
    }
  } else {
    NodeNoteKind(kind, data);
  }
  fflush(stdout);
}

/* Waits at most `seconds` until *counter reaches count. */
static void WaitCount(int *counter, int count, int seconds) {
  int waited;
  for (waited = 0; waited < seconds * 1000 &&
                   __atomic_load_n(counter, __ATOMIC_SEQ_CST) < count;
       waited += 10)
    NodePause(10);
}

static void GetFile(char **part) {
  char error[128];
  int id = QVget_file(part[1], part[2], part[3]);
  if (id == -1) {
    error[0] = 0;
    QVget_errno(error);
    printf("E %s\n", error);
  } else {
    printf("G %d %s\n", id, part[2]);
  }
  fflush(stdout);
}

int main(int argc, char **argv) {
  int i, waited;
  long seconds =
      NodeStart(argc, argv,
                "usage: cfg_node LOGIN PASSWORD PORT HOSTID SECONDS", Handler);
  if (seconds < 0) return 2;
  NodeWaitAdmitted(0);
  /* The rights come with the admission's "name"; give them a moment. */
  NodePause(200);
  for (i = 6; i < argc && NodeAdmitted(); ++i) {
    char action[4096];
    char *part[5];
    int n;
    snprintf(action, sizeof action, "%s", argv[i]);
    n = NodeSplit(action, part, 5);
    if (part[0][0] == 's' && (n == 4 || n == 5)) {
      int sent = QVSendMsg(part[1], part[2], n == 5 ? part[4] : NULL, part[3],
                           (int)strlen(part[3]));
      if (!sent) printf("S? %s\n", part[3]);
    } else if (part[0][0] == 'm' && n == 3) {
      WaitCount(&messages, atoi(part[1]), atoi(part[2]));
    } else if (part[0][0] == 'g' && n == 4) {
      GetFile(part);
    } else if (part[0][0] == 'f' && n == 3) {
      WaitCount(&ended, atoi(part[1]), atoi(part[2]));
    } else if (part[0][0] == 'x' && n == 3) {
      struct stat st;
      int limit = atoi(part[2]) * 1000;
      for (waited = 0; waited < limit && stat(part[1], &st) != 0; waited += 10)
        NodePause(10);
    } else if (part[0][0] == 'w' && n == 2) {
      NodeWaitPresent(part[1]);
    } else if (part[0][0] == 'p' && n == 2) {
      NodePause(atoi(part[1]));
    }
    fflush(stdout);
  }
  NodeFinish(seconds);
  return 0;
}

/* A node program for the file-transfer tests of the real server program.
 * It links the library through its C header, logs in to one server on
 * 127.0.0.1 and, once admitted, carries out the actions of its command
 * line in its current directory; it writes what it sees to its standard
 * output, one line each, and stops by itself.
 *
 *   transfer_node LOGIN PASSWORD PORT HOSTID SECONDS [ACTION...]
 *
 * Actions, in order:
 *   w|NAME                 wait (at most 10 s) until NAME has appeared
 *   g|DEST|LOCAL|REMOTE    QVget_file
 *   P|DEST|LOCAL|REMOTE    QVput_file
 *   b|DEST|CODE|ID|LENGTH  a raw "Flr" block: code, id, LENGTH bytes 'n'
 *   f|COUNT|SECONDS        wait until COUNT transfers have ended
 *   p|MS                   pause
 * Output lines: "G <id> <local>" or "E <error text>" for each start;
 *   "F <id> <server> <source> <text>" for each transfer notice;
 *   "K<kind> <text>" for kinds 2, 3, 4, 8, 9; "done"; "end". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tests/support/node_program.h"

static int ended;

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
      printf("M %s|%s|%d\n", QVMsgGetType(m), QVMsgGetSource(m),
             QVMsgGetLength(m));
    }
  } else {
    NodeNoteKind(kind, data);
  }
  fflush(stdout);
}

static void Start(int put, char **part) {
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
  fflush(stdout);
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

int main(int argc, char **argv) {
  int i, waited;
  long seconds = NodeStart(
      argc, argv, "usage: transfer_node LOGIN PASSWORD PORT HOSTID SECONDS",
      Handler);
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
    if (part[0][0] == 'w' && n == 2) {
      NodeWaitPresent(part[1]);
    } else if ((part[0][0] == 'g' || part[0][0] == 'P') && n == 4) {
      Start(part[0][0] == 'P', part);
    } else if (part[0][0] == 'b' && n == 5) {
      RawBlock(part[1], atoi(part[2]), (unsigned)strtoul(part[3], NULL, 10),
               atoi(part[4]));
    } else if (part[0][0] == 'f' && n == 3) {
      int count = atoi(part[1]);
      int limit = atoi(part[2]) * 1000;
      for (waited = 0;
           waited < limit && __atomic_load_n(&ended, __ATOMIC_SEQ_CST) < count;
           waited += 10)
        NodePause(10);
    } else if (part[0][0] == 'p' && n == 2) {
      NodePause(atoi(part[1]));
    }
  }
  NodeFinish(seconds);
  return 0;
}

/* A node program for the tests of the real server program.  It links the
 * library through its C header, logs in to one server and, once admitted,
 * carries out the actions given on its command line; it writes every
 * handler call to its standard output, one line each, and stops by itself.
 *
 *   e2e_node LOGIN PASSWORD PORT HOSTID SECONDS [ACTION...]
 *
 * Actions, in order:
 *   s|DEST|TYPE|DATA   QVSendMsg
 *   u|DEST|TYPE|DATA   QVSendUdp (urgent)
 *   w|NAME             wait (at most 10 s) until NAME has appeared
 *   p|MS               pause
 * The actions start once the server has admitted the node; a refusal ends
 * the wait for it, and so do 10 seconds.
 * Output lines: "K<kind> <text>" for kinds 2, 3, 4, 8, 9;
 *               "M <type>|<source>|<destination>|<length>|<data>" for 5;
 *               "done" after the last action; "end" before exiting. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tests/support/node_program.h"

static void Handler(int server, int kind, void *data) {
  (void)server;
  if (kind == QV_KIND_MESSAGE) {
    QVMsg *m = (QVMsg *)data;
    printf("M %s|%s|%s|%d|%.*s\n", QVMsgGetType(m), QVMsgGetSource(m),
           QVMsgGetDesti(m), QVMsgGetLength(m), QVMsgGetLength(m),
           QVMsgGetData(m));
  } else {
    NodeNoteKind(kind, data);
  }
  fflush(stdout);
}

int main(int argc, char **argv) {
  int i;
  long seconds = NodeStart(
      argc, argv, "usage: e2e_node LOGIN PASSWORD PORT HOSTID SECONDS ...",
      Handler);
  if (seconds < 0) return 2;
  NodeWaitAdmitted(1);
  for (i = 6; i < argc && NodeAdmitted(); ++i) {
    char action[4096];
    char *part[4];
    int n;
    snprintf(action, sizeof action, "%s", argv[i]);
    n = NodeSplit(action, part, 4);
    if (part[0][0] == 's' && n == 4) {
      QVSendMsg(part[1], part[2], NULL, part[3], (int)strlen(part[3]));
    } else if (part[0][0] == 'u' && n == 4) {
      QVSendUdp(part[1], part[2], part[3], (int)strlen(part[3]));
    } else if (part[0][0] == 'w' && n == 2) {
      NodeWaitPresent(part[1]);
    } else if (part[0][0] == 'p' && n == 2) {
      NodePause(atoi(part[1]));
    }
  }
  NodeFinish(seconds);
  return 0;
}

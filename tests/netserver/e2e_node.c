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
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "qvnode.h"

static int admitted;
static int refused;
static char present[8192];

static void Pause(int ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}

static void Handler(int server, int kind, void *data) {
  (void)server;
  if (kind == QV_KIND_MESSAGE) {
    QVMsg *m = (QVMsg *)data;
    printf("M %s|%s|%s|%d|%.*s\n", QVMsgGetType(m), QVMsgGetSource(m),
           QVMsgGetDesti(m), QVMsgGetLength(m), QVMsgGetLength(m),
           QVMsgGetData(m));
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

/* Splits "a|b|c|d" in place into at most `count` parts. */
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

int main(int argc, char **argv) {
  char address[64];
  int i, waited;
  long seconds;
  if (argc < 6) {
    fprintf(stderr, "usage: e2e_node LOGIN PASSWORD PORT HOSTID SECONDS ...\n");
    return 2;
  }
  seconds = strtol(argv[5], NULL, 10);
  setvbuf(stdout, NULL, _IOLBF, 0);
  QVClientIdent((unsigned int)strtoul(argv[4], NULL, 10));
  QVInitHandler(Handler);
  QVAssignLogin(argv[1]);
  snprintf(address, sizeof address, "127.0.0.1:%s", argv[3]);
  QVAssignServer(1, address, argv[2]);
  QVSwitchServer(1, 1);
  QVStart();
  for (waited = 0;
       waited < 10000 && !__atomic_load_n(&admitted, __ATOMIC_SEQ_CST) &&
       !__atomic_load_n(&refused, __ATOMIC_SEQ_CST);
       waited += 10)
    Pause(10);
  for (i = 6; i < argc && __atomic_load_n(&admitted, __ATOMIC_SEQ_CST); ++i) {
    char action[4096];
    char *part[4];
    int n;
    snprintf(action, sizeof action, "%s", argv[i]);
    n = Split(action, part, 4);
    if (part[0][0] == 's' && n == 4) {
      QVSendMsg(part[1], part[2], NULL, part[3], (int)strlen(part[3]));
    } else if (part[0][0] == 'u' && n == 4) {
      QVSendUdp(part[1], part[2], part[3], (int)strlen(part[3]));
    } else if (part[0][0] == 'w' && n == 2) {
      for (waited = 0; waited < 10000 && strstr(present, part[1]) == NULL;
           waited += 10)
        Pause(10);
    } else if (part[0][0] == 'p' && n == 2) {
      Pause(atoi(part[1]));
    }
  }
  printf("done\n");
  Pause((int)(seconds * 1000));
  QVStop();
  printf("end\n");
  return 0;
}

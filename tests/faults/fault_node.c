/* A node program for the fault tests.  It links the library through its C
 * header, logs in to one or more servers (with a doubling count of as many
 * servers) and sends, receives or idles; every handler call becomes one line
 * of its standard output, and it stops by itself.
 *
 *   fault_node LOGIN PASSWORD HOSTID SECONDS SERVERS MODE [ARGS]
 *
 * SERVERS: "address:port[,address:port...]" for slots 1, 2, ...
 * MODE:
 *   idle                    only reports
 *   recv COUNT              ends 2 s after COUNT messages came (or SECONDS)
 *   send DEST COUNT PACE    waits until DEST is present on every server
 *                           (a login: DEST is looked for in their lists),
 *                           then sends "seq <i>" for i = 1..COUNT, one each
 *                           PACE ms; a send that is not taken is tried again
 * Output lines: "K<kind> <server> <text>" for kinds 2, 3, 4, 8, 9;
 *               "M <source>|<data>" for messages; "sent <n>"; "stopping"
 *               before the sessions are closed and "end" after. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "qvnode.h"
#include "tests/support/node_program.h"

#define MAX_SERVERS 10

static int messages;

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec / 1e9;
}

static void Handler(int server, int kind, void *data) {
  if (kind == QV_KIND_MESSAGE) {
    QVMsg *m = (QVMsg *)data;
    printf("M %s|%.*s\n", QVMsgGetSource(m), QVMsgGetLength(m),
           QVMsgGetData(m));
    __atomic_add_fetch(&messages, 1, __ATOMIC_SEQ_CST);
  } else {
    const char *text = data ? (const char *)data : "";
    printf("K%d %d %s\n", kind, server, text);
  }
  fflush(stdout);
}

int main(int argc, char **argv) {
  char servers[1024];
  char *at, *next;
  int count = 0, i;
  double end;
  if (argc < 7) {
    fprintf(stderr,
            "usage: fault_node LOGIN PASSWORD HOSTID SECONDS SERVERS MODE\n");
    return 2;
  }
  end = Now() + strtod(argv[4], NULL);
  setvbuf(stdout, NULL, _IOLBF, 0);
  QVClientIdent((unsigned int)strtoul(argv[3], NULL, 10));
  QVInitHandler(Handler);
  QVAssignLogin(argv[1]);
  snprintf(servers, sizeof servers, "%s", argv[5]);
  for (at = servers; at != NULL && count < MAX_SERVERS; at = next) {
    next = strchr(at, ',');
    if (next != NULL) *next++ = 0;
    ++count;
    if (!QVAssignServer(count, at, argv[2]) || !QVSwitchServer(count, 1)) {
      fprintf(stderr, "fault_node: server %d (%s) refused\n", count, at);
      return 2;
    }
  }
  if (count > 1) QVDoublingInit(count, count);
  QVStart();

  if (strcmp(argv[6], "recv") == 0 && argc > 7) {
    int want = atoi(argv[7]);
    double done = 0;
    while (Now() < end) {
      if (done == 0 && __atomic_load_n(&messages, __ATOMIC_SEQ_CST) >= want)
        done = Now();
      if (done != 0 && Now() > done + 2) break;
      NodePause(20);
    }
  } else if (strcmp(argv[6], "send") == 0 && argc > 9) {
    const char *dest = argv[7];
    int total = atoi(argv[8]), pace = atoi(argv[9]), sent = 0;
    static char who[40000];
    for (;;) {
      int everywhere = 1;
      for (i = 1; i <= count; ++i) {
        who[0] = 0;
        if (QVGetServerWho(i, who, 0) <= 0 || strstr(who, dest) == NULL)
          everywhere = 0;
      }
      if (everywhere || Now() > end) break;
      NodePause(20);
    }
    while (sent < total && Now() < end) {
      char text[32];
      int n = snprintf(text, sizeof text, "seq %d", sent + 1);
      if (QVSendMsg(dest, "note", NULL, text, n)) {
        ++sent;
        if (pace > 0) NodePause(pace);
      } else {
        NodePause(10);
      }
    }
    printf("sent %d\n", sent);
    while (Now() < end) NodePause(50);
  } else {
    while (Now() < end) NodePause(50);
  }
  printf("stopping\n");
  QVStop();
  printf("end\n");
  return 0;
}

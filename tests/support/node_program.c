/* The admission flags are set by the library's handler thread and read by
 * main, hence the atomic builtins. */
#define _POSIX_C_SOURCE 200809L
#include "tests/support/node_program.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Every name that appeared, each after a blank; a name that no longer
 * fits is left out (the tests use a few short names). */
static char present[8192];
static int admitted;
static int refused;

void NodePause(int ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  /* The remainder keeps tv_nsec below one second: 1500 ms becomes 1 s and 500000000 ns. */
  t.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}

/* The parts point into `text`, which must outlive them. The last part keeps any further bars:
   "x|a|b|c" with `count` 3 gives "x", "a" and "b|c". `count` must be at least 1, as the first part
   is stored unchecked. */
int NodeSplit(char *text, char **parts, int count) {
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

void NodeNoteKind(int kind, const void *data) {
  const char *text = data ? (const char *)data : "";
  printf("K%d %s\n", kind, text);
  /* The 2 stands for the blank and the closing zero. */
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

long NodeStart(int argc, char **argv, const char *usage, QVHandler handler) {
  char address[64];
  long seconds;
  if (argc < 6) {
    fprintf(stderr, "%s\n", usage);
    return -1;
  }
  seconds = strtol(argv[5], NULL, 10);
  /* Set before the first output to stdout. A stdout that goes to a file would otherwise be fully
     buffered, and a test polling that file would see the lines late. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  QVClientIdent((unsigned int)strtoul(argv[4], NULL, 10));
  QVInitHandler(handler);
  QVAssignLogin(argv[1]);
  snprintf(address, sizeof address, "127.0.0.1:%s", argv[3]);
  QVAssignServer(1, address, argv[2]);
  QVSwitchServer(1, 1);
  QVStart();
  return seconds;
}

int NodeAdmitted(void) { return __atomic_load_n(&admitted, __ATOMIC_SEQ_CST); }

/* Returns nothing on admission, refusal or timeout alike; NodeAdmitted tells afterwards whether
   the node got in. */
void NodeWaitAdmitted(int untilRefused) {
  int waited;
  for (waited = 0;
       waited < 10000 && !NodeAdmitted() &&
       !(untilRefused && __atomic_load_n(&refused, __ATOMIC_SEQ_CST));
       waited += 10)
    NodePause(10);
}

void NodeWaitPresent(const char *name) {
  int waited;
  for (waited = 0; waited < 10000 && strstr(present, name) == NULL;
       waited += 10)
    NodePause(10);
}

void NodeFinish(long seconds) {
  printf("done\n");
  /* The node is stopped after the pause, so the handler can still print what arrives while it
     lingers. */
  NodePause((int)(seconds * 1000));
  QVStop();
  printf("end\n");
}

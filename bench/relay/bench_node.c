/* A node program of the whole-system benchmark.  It links the library
 * through its C header, logs in to one server on 127.0.0.1 and plays one
 * role; it writes "ready" once admitted, one "result ..." line at the end
 * (or "error ..."), and stops by itself within its time limit.
 *
 *   bench_node LOGIN PASSWORD PORT HOSTID LIMIT_S ROLE [ARGS...]
 *
 * PORT is a port on 127.0.0.1, or a whole server address when it holds a
 * ':' (such as "dtls:127.0.0.1:1118").
 *
 * Roles:
 *   sink COUNT             counts COUNT messages of type "bn";
 *                          result: got first_ns last_ns out_of_order
 *                          (out_of_order: messages whose number is not the
 *                          one after the last from the same sender)
 *   echo                   answers every "bn" with a "bk" of the same data
 *                          to its source, until the time limit
 *   send DEST COUNT [W..]  waits until DEST and every W appeared, then sends
 *                          COUNT numbered messages of 100 bytes of type
 *                          "bn" (a refused send is tried again after 1 ms);
 *                          result: sent start_ns end_ns (end: all flushed)
 *   ping DEST COUNT        COUNT round trips "bn" -> "bk", one at a time;
 *                          result: the round trips in ns, sorted, as
 *                          "n median p99 min max"
 *   put DEST FILE REMOTE   QVput_file, waits for its end notice;
 *   get DEST FILE REMOTE   QVget_file likewise;
 *                          result: bytes start_ns end_ns
 *   flood DEST SECONDS     waits until DEST appeared, then for SECONDS
 *                          sends numbered "bq" messages of 100 bytes as
 *                          fast as QVSendMsg takes them (a refused send is
 *                          tried again after 1 ms); result: sent start_ns
 *                          end_ns refusals sessions (sessions: admissions
 *                          seen, 1 when it never lost its session)
 *   paced DEST MS SECONDS  likewise one message every MS ms
 *   check SECONDS [FILE]   takes the numbered "bq" messages for SECONDS;
 *                          result: got out_of_order highest first_ns
 *                          last_ns longest_gap_ns (out_of_order: messages
 *                          whose number is not the one after the last);
 *                          FILE receives one line "ns number" a message
 *   control TEXT SECONDS   sends TEXT to the server's own control ("_Net")
 *                          in a loop for SECONDS; result: sent
 *   ask TEXT               sends the command TEXT ("sys") to the server and
 *                          waits for its answer; result: 1 sent_ns
 *                          answered_ns
 * Times are CLOCK_MONOTONIC nanoseconds, comparable between processes. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "qvnode.h"

/* The payload of every benchmarked message. */
#define PAYLOAD 100
/* Room for the names the server announced, as one text. */
#define PRESENT_SIZE 65536

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int admitted;
static char present[PRESENT_SIZE];
static long expected, received;
static int64_t firstNs, lastNs;
static int replies;
static int fileDone; /* 1: "100", -1: any other end text */
static char fileText[128];
static int echoing;
/* The numbered messages: the last number taken, the count out of order,
 * the longest time between two, and every arrival when asked. */
static long lastNumber, outOfOrder;
static int64_t longestGap;
static int64_t *arrivals;
static long *arrivalNumbers;
static long arrivalRoom;
static int sessions;
/* The last number of "bn" taken from each sender ("fan%d" by its number,
 * any other as 0), and the count out of order. */
#define SENDERS 256
static long lastBn[SENDERS];
static long bnOutOfOrder;
static int answers;

static int64_t NowNs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}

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
    const char *type = QVMsgGetType(m);
    if (strcmp(type, "bn") == 0) {
      if (echoing) {
        QVSendMsg(QVMsgGetSource(m), "bk", NULL, QVMsgGetData(m),
                  QVMsgGetLength(m));
        return;
      }
      int64_t now = NowNs();
      const char *source = QVMsgGetSource(m);
      long number = strtol(QVMsgGetData(m), NULL, 10);
      int from = strncmp(source, "fan", 3) == 0 ? atoi(source + 3) : 0;
      if (from < 0 || from >= SENDERS) from = 0;
      pthread_mutex_lock(&lock);
      if (number != lastBn[from] + 1) ++bnOutOfOrder;
      lastBn[from] = number;
      if (received == 0) firstNs = now;
      lastNs = now;
      if (++received >= expected) pthread_cond_broadcast(&changed);
      pthread_mutex_unlock(&lock);
    } else if (strcmp(type, "bq") == 0) {
      long number = strtol(QVMsgGetData(m), NULL, 10);
      int64_t now = NowNs();
      pthread_mutex_lock(&lock);
      if (received == 0) firstNs = now;
      if (received > 0 && now - lastNs > longestGap) longestGap = now - lastNs;
      if (number != lastNumber + 1) ++outOfOrder;
      if (number > lastNumber) lastNumber = number;
      if (received < arrivalRoom) {
        arrivals[received] = now;
        arrivalNumbers[received] = number;
      }
      lastNs = now;
      ++received;
      pthread_mutex_unlock(&lock);
    } else if (strcmp(type, "synfo") == 0) {
      pthread_mutex_lock(&lock);
      ++answers;
      pthread_cond_broadcast(&changed);
      pthread_mutex_unlock(&lock);
    } else if (strcmp(type, "bk") == 0) {
      pthread_mutex_lock(&lock);
      ++replies;
      pthread_cond_broadcast(&changed);
      pthread_mutex_unlock(&lock);
    } else if (strcmp(type, "file") == 0) {
      /* Progress notices are numbers below 100; the end is "100" or a
       * text. */
      const char *text = QVMsgGetData(m);
      int n = QVMsgGetLength(m);
      char copy[128];
      if (n < 0) n = 0;
      if (n > (int)sizeof copy - 1) n = (int)sizeof copy - 1;
      memcpy(copy, text, (size_t)n);
      copy[n] = 0;
      if (copy[0] >= '0' && copy[0] <= '9' && strcmp(copy, "100") != 0) return;
      pthread_mutex_lock(&lock);
      fileDone = strcmp(copy, "100") == 0 ? 1 : -1;
      snprintf(fileText, sizeof fileText, "%s", copy);
      pthread_cond_broadcast(&changed);
      pthread_mutex_unlock(&lock);
    }
    return;
  }
  pthread_mutex_lock(&lock);
  if (kind == QV_KIND_ADMITTED) {
    admitted = 1;
    ++sessions;
  }
  if (kind == QV_KIND_APPEARED && data != NULL &&
      strlen(present) + strlen((const char *)data) + 2 < sizeof present) {
    strcat(present, " ");
    strcat(present, (const char *)data);
  }
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}

static struct timespec Deadline(int64_t endNs) {
  /* pthread_cond_timedwait takes CLOCK_REALTIME: convert the distance. */
  struct timespec t;
  int64_t left = endNs - NowNs();
  if (left < 0) left = 0;
  clock_gettime(CLOCK_REALTIME, &t);
  int64_t ns = (int64_t)t.tv_nsec + left % 1000000000LL;
  t.tv_sec += (time_t)(left / 1000000000LL + ns / 1000000000LL);
  t.tv_nsec = (long)(ns % 1000000000LL);
  return t;
}

/* Waits under the lock until the condition holds or endNs passes. */
#define WAIT_UNTIL(condition, endNs)               \
  do {                                             \
    pthread_mutex_lock(&lock);                     \
    while (!(condition) && NowNs() < (endNs)) {    \
      struct timespec d = Deadline(endNs);         \
      pthread_cond_timedwait(&changed, &lock, &d); \
    }                                              \
    pthread_mutex_unlock(&lock);                   \
  } while (0)

static int Present(const char *name) {
  int yes;
  pthread_mutex_lock(&lock);
  yes = strstr(present, name) != NULL;
  pthread_mutex_unlock(&lock);
  return yes;
}

static int WaitPresent(const char *name, int64_t endNs) {
  while (!Present(name) && NowNs() < endNs) Pause(5);
  return Present(name);
}

static int CompareNs(const void *a, const void *b) {
  int64_t x = *(const int64_t *)a, y = *(const int64_t *)b;
  return x < y ? -1 : x > y;
}

static int Send(const char *destination, long count, const char *data,
                int64_t endNs) {
  long i;
  char numbered[PAYLOAD];
  memcpy(numbered, data, PAYLOAD);
  for (i = 0; i < count; ++i) {
    snprintf(numbered, sizeof numbered, "%ld", i + 1);
    while (!QVSendMsg(destination, "bn", NULL, numbered, PAYLOAD)) {
      if (NowNs() >= endNs) return 0;
      Pause(1);
    }
  }
  return 1;
}

static int FileRole(int put, const char *destination, const char *file,
                    const char *remote, int64_t endNs) {
  struct stat st;
  int64_t start;
  int id;
  if (!WaitPresent(destination, endNs)) {
    printf("error %s never appeared\n", destination);
    return 1;
  }
  start = NowNs();
  id = put ? QVput_file(destination, file, remote)
           : QVget_file(destination, file, remote);
  if (id < 0) {
    char reason[128] = "";
    QVget_errno(reason);
    printf("error transfer did not start: %s\n", reason);
    return 1;
  }
  WAIT_UNTIL(fileDone != 0, endNs);
  if (fileDone != 1) {
    printf("error transfer ended with \"%s\"\n", fileText);
    return 1;
  }
  {
    int64_t end = NowNs();
    long bytes = stat(put ? file : file, &st) == 0 ? (long)st.st_size : -1;
    printf("result %ld %lld %lld\n", bytes, (long long)start, (long long)end);
  }
  return 0;
}

/* Sends numbered messages to `destination` for `seconds`, one each `pace`
 * ms or as fast as they are taken (pace 0). */
static int Numbered(const char *destination, int pace, double seconds,
                    int64_t endNs) {
  char text[PAYLOAD];
  long sent = 0, refusals = 0;
  int64_t start, stop, next;
  {
    /* A prefix destination waits for its prefix among the names. */
    char wanted[80];
    size_t n;
    snprintf(wanted, sizeof wanted, "%s", destination);
    n = strlen(wanted);
    if (n > 0 && wanted[n - 1] == '*') wanted[n - 1] = 0;
    if (!WaitPresent(wanted, endNs)) {
      printf("error %s never appeared\n", destination);
      return 1;
    }
  }
  start = NowNs();
  stop = start + (int64_t)(seconds * 1e9);
  next = start;
  while (NowNs() < stop) {
    memset(text, ' ', sizeof text);
    snprintf(text, sizeof text, "%ld", sent + 1);
    if (!QVSendMsg(destination, "bq", NULL, text, PAYLOAD)) {
      ++refusals;
      Pause(1);
      continue;
    }
    ++sent;
    if (pace > 0) {
      next += (int64_t)pace * 1000000LL;
      while (NowNs() < next) Pause(1);
    }
  }
  {
    /* What is still queued goes out before the result. */
    int left = (int)((endNs - NowNs()) / 1000000);
    QVFlush(left > 0 ? left : 1);
  }
  pthread_mutex_lock(&lock);
  printf("result %ld %lld %lld %ld %d\n", sent, (long long)start,
         (long long)NowNs(), refusals, sessions);
  pthread_mutex_unlock(&lock);
  return 0;
}

int main(int argc, char **argv) {
  char address[128];
  char data[PAYLOAD];
  int64_t endNs;
  const char *role;
  int status = 0;
  if (argc < 7) {
    fprintf(stderr,
            "usage: bench_node LOGIN PASSWORD PORT HOSTID LIMIT_S ROLE ...\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  endNs = NowNs() + strtol(argv[5], NULL, 10) * 1000000000LL;
  role = argv[6];
  memset(data, 'd', sizeof data);
  echoing = strcmp(role, "echo") == 0;
  if (strcmp(role, "sink") == 0 && argc > 7) expected = strtol(argv[7], 0, 10);
  QVClientIdent((unsigned int)strtoul(argv[4], NULL, 10));
  QVInitHandler(Handler);
  QVAssignLogin(argv[1]);
  /* A bare port is one on 127.0.0.1; anything with a ':' is the whole
   * address ("dtls:127.0.0.1:PORT" for the secure port). */
  if (strchr(argv[3], ':') != NULL)
    snprintf(address, sizeof address, "%s", argv[3]);
  else
    snprintf(address, sizeof address, "127.0.0.1:%s", argv[3]);
  QVAssignServer(1, address, argv[2]);
  QVSwitchServer(1, 1);
  QVStart();
  WAIT_UNTIL(admitted, endNs);
  if (!admitted) {
    printf("error not admitted\n");
    QVStop();
    return 1;
  }
  printf("ready\n");

  if (strcmp(role, "sink") == 0) {
    WAIT_UNTIL(received >= expected, endNs);
    printf("result %ld %lld %lld %ld\n", received, (long long)firstNs,
           (long long)lastNs, bnOutOfOrder);
    status = received >= expected ? 0 : 1;
  } else if (echoing) {
    while (NowNs() < endNs) Pause(50);
  } else if (strcmp(role, "send") == 0 && argc >= 9) {
    long count = strtol(argv[8], NULL, 10);
    /* "*" names nobody to wait for: the names after it do. */
    int i, ok = strcmp(argv[7], "*") == 0 || WaitPresent(argv[7], endNs);
    for (i = 9; i < argc && ok; ++i) ok = WaitPresent(argv[i], endNs);
    if (!ok) {
      printf("error the receivers never appeared\n");
      status = 1;
    } else {
      int64_t start = NowNs();
      if (!Send(argv[7], count, data, endNs)) {
        printf("error QVSendMsg refused\n");
        status = 1;
      } else {
        int left = (int)((endNs - NowNs()) / 1000000);
        int flushed = QVFlush(left > 0 ? left : 1);
        printf("result %ld %lld %lld%s\n", count, (long long)start,
               (long long)NowNs(), flushed ? "" : " unflushed");
      }
    }
  } else if (strcmp(role, "ping") == 0 && argc >= 9) {
    long count = strtol(argv[8], NULL, 10), i;
    int64_t *rtt =
        (int64_t *)calloc((size_t)(count > 0 ? count : 1), sizeof *rtt);
    if (!WaitPresent(argv[7], endNs)) {
      printf("error %s never appeared\n", argv[7]);
      status = 1;
      count = 0;
    }
    for (i = 0; i < count; ++i) {
      int64_t t0 = NowNs();
      int want = (int)i + 1;
      if (!QVSendMsg(argv[7], "bn", NULL, data, PAYLOAD)) break;
      WAIT_UNTIL(replies >= want, endNs);
      if (replies < want) break;
      rtt[i] = NowNs() - t0;
    }
    if (count > 0 && i < count) {
      printf("error %ld of %ld round trips\n", i, count);
      status = 1;
    } else if (count > 0) {
      qsort(rtt, (size_t)count, sizeof *rtt, CompareNs);
      printf("result %ld %lld %lld %lld %lld\n", count,
             (long long)rtt[count / 2], (long long)rtt[(count * 99) / 100],
             (long long)rtt[0], (long long)rtt[count - 1]);
    }
    free(rtt);
  } else if ((strcmp(role, "put") == 0 || strcmp(role, "get") == 0) &&
             argc >= 10) {
    status = FileRole(role[0] == 'p', argv[7], argv[8], argv[9], endNs);
  } else if ((strcmp(role, "flood") == 0 && argc >= 9) ||
             (strcmp(role, "paced") == 0 && argc >= 10)) {
    int flood = role[0] == 'f';
    status = Numbered(argv[7], flood ? 0 : atoi(argv[8]),
                      strtod(argv[flood ? 8 : 9], NULL), endNs);
  } else if (strcmp(role, "check") == 0 && argc >= 8) {
    int64_t stop = NowNs() + (int64_t)(strtod(argv[7], NULL) * 1e9);
    if (argc >= 9) {
      pthread_mutex_lock(&lock);
      arrivalRoom = 1000000;
      arrivals = (int64_t *)calloc((size_t)arrivalRoom, sizeof *arrivals);
      arrivalNumbers = (long *)calloc((size_t)arrivalRoom, sizeof(long));
      if (arrivals == NULL || arrivalNumbers == NULL) arrivalRoom = 0;
      pthread_mutex_unlock(&lock);
    }
    while (NowNs() < stop && NowNs() < endNs) Pause(20);
    pthread_mutex_lock(&lock);
    if (argc >= 9) {
      FILE *out = fopen(argv[8], "w");
      long i;
      for (i = 0; out != NULL && i < received && i < arrivalRoom; ++i)
        fprintf(out, "%lld %ld\n", (long long)arrivals[i], arrivalNumbers[i]);
      if (out != NULL) fclose(out);
    }
    printf("result %ld %ld %ld %lld %lld %lld\n", received, outOfOrder,
           lastNumber, (long long)firstNs, (long long)lastNs,
           (long long)longestGap);
    pthread_mutex_unlock(&lock);
  } else if (strcmp(role, "control") == 0 && argc >= 9) {
    int64_t stop = NowNs() + (int64_t)(strtod(argv[8], NULL) * 1e9);
    long sent = 0;
    char destination[80];
    snprintf(destination, sizeof destination, "%s:", QVGetServerName(1));
    while (NowNs() < stop && NowNs() < endNs) {
      if (QVSendMsg(destination, "_Net", NULL, argv[7], (int)strlen(argv[7])))
        ++sent;
      else
        Pause(1);
    }
    printf("result %ld\n", sent);
  } else if (strcmp(role, "ask") == 0 && argc >= 8) {
    char destination[80];
    int64_t start;
    snprintf(destination, sizeof destination, "%s:", QVGetServerName(1));
    start = NowNs();
    if (!QVSendMsg(destination, "sys", NULL, argv[7], (int)strlen(argv[7]))) {
      printf("error the command was not taken\n");
      status = 1;
    } else {
      WAIT_UNTIL(answers > 0, endNs);
      printf("result %d %lld %lld\n", answers, (long long)start,
             (long long)NowNs());
    }
  } else {
    printf("error unknown role or missing arguments\n");
    status = 2;
  }
  QVStop();
  return status;
}

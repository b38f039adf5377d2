/* A small node program built against an installed qvnode.
 *
 * It logs in to one netserver, sends a message to its own login, receives
 * it back through the server and prints it.  Exit status 0 when the message
 * came back, 1 otherwise.
 *
 *   usage: consumer SERVER[:PORT] LOGIN      (password in $QV_PASSWORD)
 *
 * Build it with the CMake package (see CMakeLists.txt here) or with
 * pkg-config:
 *
 *   cc consumer.c -o consumer $(pkg-config --cflags --libs qvnode)
 */
#define _POSIX_C_SOURCE 200809L

#include <qvnode.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* How long each step may take, in steps of 20 ms: 10 seconds. */
#define STEP_MS 20
#define STEPS 500

static void Pause(void) {
  struct timespec t = {0, STEP_MS * 1000000L};
  nanosleep(&t, NULL);
}

int main(int argc, char **argv) {
  static char fullName[QV_REPORT_SIZE];
  const char *password = getenv("QV_PASSWORD");
  const char *text = "hello from the consumer";
  int i;

  if (argc != 3 || password == NULL) {
    fprintf(stderr,
            "usage: consumer SERVER[:PORT] LOGIN (password in "
            "QV_PASSWORD)\n");
    return 2;
  }
  /* No handler: messages wait for QVMsgReceive. */
  if (!QVAssignLogin(argv[2]) || !QVAssignServer(1, argv[1], password) ||
      !QVSwitchServer(1, 1)) {
    fprintf(stderr, "consumer: bad login or server\n");
    return 2;
  }
  QVStart();

  /* Admitted once the server lists this node under its full name. */
  for (i = 0; i < STEPS && QVGetFullName(fullName, argv[2]) == 0; ++i) Pause();
  if (i == STEPS) {
    fprintf(stderr, "consumer: not admitted by %s\n", argv[1]);
    QVStop();
    return 1;
  }
  printf("consumer: logged in as %s\n", QVWhoami());

  if (!QVSendMsg(fullName, "text", NULL, text, (int)strlen(text))) {
    fprintf(stderr, "consumer: not sent\n");
    QVStop();
    return 1;
  }
  for (i = 0; i < STEPS; ++i) {
    QVMsg *msg = QVMsgReceive();
    if (msg != NULL && strcmp(QVMsgGetType(msg), "text") == 0) {
      printf("consumer: received from %s: %.*s\n", QVMsgGetSource(msg),
             QVMsgGetLength(msg), QVMsgGetData(msg));
      QVStop();
      return 0;
    }
    if (msg == NULL) Pause();
  }
  fprintf(stderr, "consumer: nothing came back\n");
  QVStop();
  return 1;
}

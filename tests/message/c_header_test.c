/* Compiled as C99: the exported header is valid C, and the message
 * accessors can be called from C through the shared library.  A null
 * message gives empty texts and zeros. */
#include <stdio.h>
#include <string.h>

#include "qvnode.h"

static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

int main(void) {
  const QVMsg *none = NULL;
  check(strcmp(QVMsgGetType(none), "") == 0, "QVMsgGetType");
  check(strcmp(QVMsgGetData(none), "") == 0, "QVMsgGetData");
  check(QVMsgGetLength(none) == 0, "QVMsgGetLength");
  check(QVMsgGetSeq(none) == 0u, "QVMsgGetSeq");
  check(strcmp(QVMsgGetSource(none), "") == 0, "QVMsgGetSource");
  check(strcmp(QVMsgGetDesti(none), "") == 0, "QVMsgGetDesti");
  check(strcmp(QVMsgGetAuthor(none), "") == 0, "QVMsgGetAuthor");
  check(QVMsgGetServerNumber(none) == 0, "QVMsgGetServerNumber");
  check(QVMsgIsFromServer(none) == 0, "QVMsgIsFromServer");
  return failures == 0 ? 0 : 1;
}

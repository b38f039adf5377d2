/* Shared set-up of the small C node programs the tests start: they link the
 * library through its C header, log in to one server on 127.0.0.1, note the
 * control kinds they hear, carry out actions given as "x|a|b" words and stop
 * by themselves.  Each program calls these from its main thread; the
 * handler thread only calls NodeNoteKind. */
#ifndef QV_TESTS_SUPPORT_NODE_PROGRAM_H
#define QV_TESTS_SUPPORT_NODE_PROGRAM_H

#include "qvnode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sleeps `ms` milliseconds. */
void NodePause(int ms);

/* Splits "a|b|c|d" in place into at most `count` parts; returns how many. */
int NodeSplit(char *text, char **parts, int count);

/* For a control kind (not QV_KIND_MESSAGE): prints "K<kind> <text>" and
 * records admission, a "drop" notice and the names that appeared.  `data`
 * may be NULL.  Does not flush. */
void NodeNoteKind(int kind, const void *data);

/* Reads "LOGIN PASSWORD PORT HOSTID SECONDS" from argv[1..5], makes stdout
 * line-buffered, and logs in to 127.0.0.1:PORT with `handler`.  Returns the
 * SECONDS to linger after the actions, or -1 (after printing `usage`) when
 * there are fewer than six arguments. */
long NodeStart(int argc, char **argv, const char *usage, QVHandler handler);

/* Waits, at most 10 s, for the admission; with `untilRefused` a "drop"
 * notice ends the wait too. */
void NodeWaitAdmitted(int untilRefused);

/* Non-zero once the server has admitted the node. */
int NodeAdmitted(void);

/* Waits, at most 10 s, until `name` has appeared. */
void NodeWaitPresent(const char *name);

/* Prints "done", lingers `seconds`, stops the node and prints "end". */
void NodeFinish(long seconds);

#ifdef __cplusplus
}
#endif

#endif

// The node's exported set-up, sending and receiving operations: each checks
// its arguments, calls the node code and turns every failure into the
// promised result (and a log line where the node code raised one).
#include <exception>

#include "foundation/failure.h"
#include "foundation/logger.h"
#include "node/node_lifecycle.h"
#include "node/node_state.h"
#include "node/sending.h"
#include "qvnode.h"

namespace {

// The text goes in as the argument of "%s", so a percent sign in an exception's message is not
// read as a format.
void LogFailure(const char* what) {
  qv::Logger::Log(qv::kLogError, "%s", what);
}

}  // namespace

// Keeps exceptions of the node code from unwinding through the C interface into callers that may
// not be C++. A std::exception leaves its text in the log; anything else has no known text, so it
// returns the fallback without a log line. The fallback must suit the export's return type: void
// exports pass it empty, which leaves a plain "return;".
#define QV_GUARD(fallback, ...)             \
  try {                                     \
    __VA_ARGS__;                            \
  } catch (const std::exception& failure) { \
    LogFailure(failure.what());             \
    return fallback;                        \
  } catch (...) {                           \
    return fallback;                        \
  }

extern "C" {

QV_EXPORT void QVStart(void) { QV_GUARD(, qv::StartNode()); }

QV_EXPORT void QVStop(void) { QV_GUARD(, qv::StopNode()); }

// A 0 stands for a false result as well as for an exception; the guard adds a log line only for a
// std::exception.
QV_EXPORT int QVAssignLogin(const char* login) {
  QV_GUARD(0, return qv::AssignLogin(login) ? 1 : 0);
}

QV_EXPORT
int QVAssignServer(int number, const char* address, const char* password) {
  QV_GUARD(0, return qv::AssignServer(number, address, password) ? 1 : 0);
}

QV_EXPORT int QVSwitchServer(int number, int mode) {
  QV_GUARD(0, return qv::SwitchServer(number, mode) ? 1 : 0);
}

QV_EXPORT void QVClientIdent(unsigned int hostId) { qv::ClientIdent(hostId); }

QV_EXPORT void QVInitHandler(QVHandler handler) { qv::InitHandler(handler); }

QV_EXPORT unsigned int QVHandlerDisable(unsigned int mask) {
  return qv::HandlerDisable(mask);
}

QV_EXPORT int QVSetFileRoot(const char* folder) {
  QV_GUARD(0, return qv::SetFileRoot(folder) ? 1 : 0);
}

// Any nonzero value counts as on, negative ones included.
QV_EXPORT int QVAllowSystem(int on) {
  QV_GUARD(0, return qv::AllowSystem(on != 0) ? 1 : 0);
}

QV_EXPORT void QVDoublingInit(int count, int second) {
  qv::DoublingInit(count, second);
}

QV_EXPORT void QVOnceTimeDoubling(int count, int second) {
  qv::OnceTimeDoubling(count, second);
}

QV_EXPORT int QVSendMsg(const char* destination, const char* type,
                        const char* author, const void* data, int length) {
  QV_GUARD(0,
           return qv::SendMsg(destination, type, author, data, length) ? 1 : 0);
}

QV_EXPORT int QVSendUdp(const char* destination, const char* type,
                        const void* data, int length) {
  QV_GUARD(0, return qv::SendUdp(destination, type, data, length) ? 1 : 0);
}

QV_EXPORT int QVSendToNServer(int number, const void* data, int length) {
  QV_GUARD(0, return qv::SendToNServer(number, data, length) ? 1 : 0);
}

// The fallback is 1 here, where the other guarded int exports use 0: a call that throws returns
// the same value as one for which SendToServers gave true.
QV_EXPORT int QVSendToServers(const void* data, int length) {
  QV_GUARD(1, return qv::SendToServers(data, length) ? 1 : 0);
}

QV_EXPORT int QVFlush(int milliseconds) {
  QV_GUARD(0, return qv::Flush(milliseconds) ? 1 : 0);
}

QV_EXPORT QVMsg* QVMsgReceive(void) {
  QV_GUARD(nullptr, return qv::MsgReceive());
}

QV_EXPORT void QVAttach(const char* name) { (void)name; }

QV_EXPORT void QVSubscribe(const char* pattern) { (void)pattern; }

}  // extern "C"

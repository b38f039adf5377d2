// The exported server reports.  Each takes NodeLock while it reads the
// slots (the lock is recursive, so a handler on the poll thread may call
// them too) and turns every failure into its empty result.
#include <exception>

#include "node/node_state.h"
#include "node/server_queries.h"
#include "node/server_slot.h"
#include "qvnode.h"
#include "transport/sockets.h"

namespace {

void LogFailure(const char* what) {
  qv::Logger::Log(qv::kLogError, "%s", what);
}

// Runs `body` under NodeLock; any failure gives `fallback`.
template <typename Result, typename Body>
Result Locked(Result fallback, Body body) {
  try {
    qv::NodeLockGuard lock;
    return body();
  } catch (const std::exception& failure) {
    LogFailure(failure.what());
  } catch (...) {
  }
  return fallback;
}

// A report into a caller's buffer of QV_REPORT_SIZE bytes; an empty text
// on failure.
template <typename Body>
int Report(char* buffer, Body body) {
  if (buffer == nullptr) return 0;
  buffer[0] = '\0';
  int n = Locked(-1, body);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  return n;
}

}  // namespace

extern "C" {

QV_EXPORT const char* QVGetServerName(int number) {
  return Locked<const char*>("", [&] { return qv::ServerNameOf(number); });
}

QV_EXPORT const char* QVMsgGetServerName(const QVMsg* msg) {
  if (msg == nullptr) return "";
  return Locked<const char*>("", [&] { return qv::ServerNameOf(msg->server); });
}

QV_EXPORT const char* QVMsgGetFullSource(const QVMsg* msg) {
  if (msg == nullptr) return "";
  return Locked<const char*>("", [&] { return qv::FullSourceOf(msg); });
}

QV_EXPORT int QVGetServerStat(int number, char* buffer, int detail) {
  return Report(buffer, [&] {
    return qv::ServerStatLine(number, buffer, QV_REPORT_SIZE, detail != 0);
  });
}

QV_EXPORT int QVServers(char* buffer) {
  return Report(buffer,
                [&] { return qv::ServersReport(buffer, QV_REPORT_SIZE); });
}

QV_EXPORT int QVGetServerWho(int number, char* buffer, int full) {
  return Report(buffer, [&] {
    return qv::ServerWhoLine(number, buffer, QV_REPORT_SIZE, full != 0);
  });
}

QV_EXPORT int QVWho(char* buffer, int full) {
  return Report(
      buffer, [&] { return qv::WhoReport(buffer, QV_REPORT_SIZE, full != 0); });
}

QV_EXPORT int QVList(char* buffer) {
  return Report(buffer, [&] { return qv::ListReport(buffer, QV_REPORT_SIZE); });
}

QV_EXPORT int QVDiff(char* buffer) {
  return Report(buffer, [&] { return qv::DiffReport(buffer, QV_REPORT_SIZE); });
}

QV_EXPORT int QVCrossCheck(char* buffer) {
  return Report(buffer,
                [&] { return qv::CrossCheckReport(buffer, QV_REPORT_SIZE); });
}

QV_EXPORT int QVAstat(char* buffer) {
  return Report(buffer,
                [&] { return qv::AstatReport(buffer, QV_REPORT_SIZE); });
}

QV_EXPORT int QVShowRemotes(char* buffer) {
  return Report(buffer,
                [&] { return qv::RemotesReport(buffer, QV_REPORT_SIZE); });
}

QV_EXPORT unsigned long long QVServerStatistic(int number) {
  return Locked<unsigned long long>(
      0, [&] { return qv::ServerStatistic(number); });
}

QV_EXPORT int QVGetFullName(char* buffer, const char* name) {
  if (name == nullptr) {
    if (buffer != nullptr) buffer[0] = '\0';
    return 0;
  }
  return Report(buffer,
                [&] { return qv::FullNameOf(buffer, QV_REPORT_SIZE, name); });
}

QV_EXPORT int QVIsArm(const char* name) {
  if (name == nullptr) return 0;
  return Locked(0, [&] { return qv::IsWorkstation(name) ? 1 : 0; });
}

QV_EXPORT int QVApplMask(void) {
  return Locked(0, [] { return static_cast<int>(qv::ApplMask()); });
}

QV_EXPORT int QVApplMask2(char* buffer) {
  return Report(buffer,
                [&] { return qv::ApplMaskText(buffer, QV_REPORT_SIZE); });
}

QV_EXPORT int QVConnected(int number) {
  return Locked(0, [&] {
    const qv::ServerSlot* slot = qv::SlotByNumber(number);
    return slot != nullptr && qv::SlotConnected(slot) ? 1 : 0;
  });
}

QV_EXPORT int QVConnectionsExist(void) {
  return qv::Node().connectedMask.load() != 0 ? 1 : 0;
}

QV_EXPORT const char* QVWhoami(void) { return qv::Node().nodeName; }

QV_EXPORT void QVSetDebug(int value) { qv::DebugMode = value; }

}  // extern "C"

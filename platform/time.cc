/*
 * Gives calendar time from a replaceable source and splits a time into local parts.
 */
#include "platform/time.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>

namespace qv {

namespace {

int64_t SystemTime() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::atomic<TimeSource> timeSource{nullptr};

}  // namespace

int64_t CurrentTime() {
  // Loaded once, so the null test and the call use the same pointer even if the source is replaced
  // in between.
  TimeSource source = timeSource.load();
  return source != nullptr ? source() : SystemTime();
}

void SetTimeSourceForTest(TimeSource source) { timeSource.store(source); }

bool ToLocalTime(int64_t time, LocalTimeParts* parts) {
  if (parts == nullptr) return false;
  std::memset(parts, 0, sizeof *parts);
  std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  // The reentrant form: several threads log at once.
  if (localtime_r(&t, &tm) == nullptr) return false;
  // tm counts years from 1900 and months from 0, so 113 and 0 become 2013 and 1.
  parts->year = tm.tm_year + 1900;
  parts->month = tm.tm_mon + 1;
  parts->day = tm.tm_mday;
  parts->hour = tm.tm_hour;
  parts->minute = tm.tm_min;
  parts->second = tm.tm_sec;
  return true;
}

}  // namespace qv

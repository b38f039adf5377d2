// Calendar time, its local-time breakdown and a monotonic millisecond tick.
// Everything that reads "now" from the system goes through CurrentTime, so
// tests replace the time source instead of waiting.  A port provides: the
// calendar time in seconds, a local-time breakdown and a monotonic clock.
// Thread rule: replace the time source only while no other thread runs.
#ifndef QV_PLATFORM_TIME_H
#define QV_PLATFORM_TIME_H

#include <cstdint>

namespace qv {

// Seconds since 1970-01-01 00:00:00 UTC from the current time source (the
// system clock unless a test replaced it).
int64_t CurrentTime();
// The same; a second name used by the program entry.
inline int64_t TimeNow() { return CurrentTime(); }

// A replacement for the system clock; null restores the system clock.
using TimeSource = int64_t (*)();
void SetTimeSourceForTest(TimeSource source);
inline void ResetTimeSource() { SetTimeSourceForTest(nullptr); }

// One calendar time broken down in the local time zone.
struct LocalTimeParts {
  int year;    // full year, e.g. 2013
  int month;   // 1..12
  int day;     // day of month 1..31
  int hour;    // 0..23
  int minute;  // 0..59
  int second;  // 0..60
};

// Breaks `time` down in local time.  False when the system cannot represent
// it; *parts is then all zero.
bool ToLocalTime(int64_t time, LocalTimeParts* parts);

}  // namespace qv

#endif  // QV_PLATFORM_TIME_H

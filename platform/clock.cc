#include "platform/clock.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/command.h"

namespace qv {

namespace {

// Offsets in "DD.MM.YYYY HH:MM:SS".
constexpr std::size_t kTimeStart = 11;
constexpr std::size_t kShortLength = 16;  // without seconds
constexpr std::size_t kFullLength = 19;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDateSeparator(char c) { return c == '.' || c == '-' || c == '/'; }

// The number of `count` digits at text; -1 when one is not a digit.
int Number(const char* text, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) {
    if (!IsDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The system's date command takes one "YYYY-MM-DD HH:MM[:SS]" argument,
// which sets date and time in one step.
bool RunDateCommand(const char* t) {
  char line[kClockCommandSize + 1];
  int n =
      std::snprintf(line, sizeof line, "date -s '%.4s-%.2s-%.2s %s' >/dev/null",
                    t + 6, t + 3, t, t + kTimeStart);
  if (n < 0 || static_cast<std::size_t>(n) > kClockCommandSize) return false;
  return RunCommand(line) == 0;
}

std::atomic<ClockSetter> setter{nullptr};

}  // namespace

bool IsClockText(const char* t) {
  if (t == nullptr) return false;
  std::size_t length = std::strlen(t);
  if (length != kShortLength && length != kFullLength) return false;
  int day = Number(t, 2), month = Number(t + 3, 2), year = Number(t + 6, 4);
  if (!IsDateSeparator(t[2]) || !IsDateSeparator(t[5])) return false;
  if (t[10] != ' ' && !IsDateSeparator(t[10])) return false;
  if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1970)
    return false;
  int hour = Number(t + 11, 2), minute = Number(t + 14, 2);
  if (t[13] != ':' || hour < 0 || hour > 23 || minute < 0 || minute > 59)
    return false;
  if (length == kFullLength) {
    int second = Number(t + 17, 2);
    if (t[16] != ':' || second < 0 || second > 59) return false;
  }
  return true;
}

bool SetSystemClock(const char* dateTime) {
  // Checked here as well as by callers: this is the last step before the
  // text becomes part of a command line.
  if (!IsClockText(dateTime)) return false;
  ClockSetter s = setter.load();
  return s != nullptr ? s(dateTime) : RunDateCommand(dateTime);
}

void SetClockSetterForTest(ClockSetter s) { setter.store(s); }

}  // namespace qv

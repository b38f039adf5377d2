// Setting the system clock: the "clock" command and the clock correction of
// a configuration server.  One replaceable function, so that tests see what
// would be set and never change the machine's clock.  A port provides: set
// the system date and time.  Thread rule: replace only while no other
// thread runs.
#ifndef QV_PLATFORM_CLOCK_H
#define QV_PLATFORM_CLOCK_H

#include <cstddef>

namespace qv {

// Longest command line handed to the system for one setting.
constexpr std::size_t kClockCommandSize = 80;

// Sets the system date and time from a text in the system's own form: day
// (2 digits), separator, month (2), separator, year (4), one separator, and
// the time of day "HH:MM" or "HH:MM:SS", e.g. "14.10.2013 15:09:26".  Date
// separators are '.', '-' or '/'; the date/time separator a space or one of
// those.  A text of any other shape or character is refused before it can
// reach a command.  Returns true when the setter reported success.
bool SetSystemClock(const char* dateTime);

// True when the text has the shape SetSystemClock accepts.
bool IsClockText(const char* dateTime);

// The function that does the setting, handed the already checked text.  The
// default runs the system's date command through the command processor.
using ClockSetter = bool (*)(const char* dateTime);
// Replaces the setter; null restores the default.
void SetClockSetterForTest(ClockSetter setter);

}  // namespace qv

#endif  // QV_PLATFORM_CLOCK_H

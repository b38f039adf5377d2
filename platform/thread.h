// Threads and sleeping.  The node library starts its one poll thread here.
// A port provides: start a detached thread that runs a function with an
// argument, and a sleep in milliseconds.  Thread-safe.
#ifndef QV_PLATFORM_THREAD_H
#define QV_PLATFORM_THREAD_H

namespace qv {

using ThreadFunction = void (*)(void* argument);

// Starts a detached thread that runs function(argument) and ends when it
// returns.  False when the thread cannot be made.
bool StartThread(ThreadFunction function, void* argument);

// Sleeps the calling thread for `ms` milliseconds (0 or less just yields).
void SleepMs(int ms);

}  // namespace qv

#endif  // QV_PLATFORM_THREAD_H

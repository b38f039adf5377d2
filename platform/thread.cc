/*
 * Starts detached threads and sleeps; a failed start comes back as false because the system_error
 * that std::thread throws is caught here.
 */
#include "platform/thread.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace qv {

bool StartThread(ThreadFunction function, void* argument) {
  if (function == nullptr) return false;
  try {
    std::thread(function, argument).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void SleepMs(int ms) {
  if (ms <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace qv

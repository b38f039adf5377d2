#include "platform/random.h"

#include <atomic>

namespace qv {

namespace {

// The classic linear congruential generator of the C run-time: 15 bits of
// the state's upper half per draw, so values stay 0..32767.
std::atomic<uint32_t> state{1};

uint32_t Step(uint32_t s) { return s * 214013u + 2531011u; }

}  // namespace

void SeedRandom(uint32_t seed) { state.store(seed); }

int RandomValue() {
  uint32_t old = state.load();
  uint32_t next = Step(old);
  while (!state.compare_exchange_weak(old, next)) next = Step(old);
  return static_cast<int>((next >> 16) & kRandomMax);
}

}  // namespace qv

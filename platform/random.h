// The process-wide pseudo-random generator, with the classic seed-and-draw
// interface and values 0..32767.  Used for session words, identifiers and
// transfer numbers.  A port provides nothing: the generator is our own.
// Thread-safe (each draw is one atomic step).
#ifndef QV_PLATFORM_RANDOM_H
#define QV_PLATFORM_RANDOM_H

#include <cstdint>

namespace qv {

// Largest value RandomValue returns.
constexpr int kRandomMax = 32767;

// Restarts the sequence from `seed`; the same seed gives the same values.
// Before any seeding the generator behaves as if seeded with 1.
void SeedRandom(uint32_t seed);

// The next value of the sequence, 0..kRandomMax.
int RandomValue();

}  // namespace qv

#endif  // QV_PLATFORM_RANDOM_H

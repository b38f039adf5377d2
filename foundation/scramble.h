// CRC-16 (the reflected 0x1021 polynomial, no final xor) and the key-word
// scrambling of link frames.  Used by the link owners (node server slots,
// netserver abonents), the file checksum command and the registry checksum.
// Stateless: every operation works on the caller's key and bytes, from any
// thread.
#ifndef QV_FOUNDATION_SCRAMBLE_H
#define QV_FOUNDATION_SCRAMBLE_H

#include <cstddef>
#include <cstdint>

namespace qv {

// A scrambling key is this many 32-bit words, held by the link owner.
constexpr int kKeyWords = 8;

// The CRC is computed a nibble at a time: kCrcLowNibble[v] is the table
// entry of the byte value v (0..15), kCrcHighNibble[v] the entry of v * 16.
extern const uint16_t kCrcLowNibble[16];
extern const uint16_t kCrcHighNibble[16];

// CRC of `count` bytes starting from `initial` (0 for a fresh checksum).
// The result is a valid `initial` for the next piece of the same input, so
// long inputs may be taken in parts.  Zero bytes give `initial` back.
uint16_t Crc16(uint16_t initial, const void* bytes, std::size_t count);

// Fills key[0..kKeyWords-1] from the name and the password: CRCs over the
// first 50 characters of name+password repeated.  Both texts are NUL-ended
// and may be of any length (only what reaches those 50 characters counts).
// When both are empty (or null) there is nothing to derive from: the key is
// set to all zero and false is returned.  Otherwise true.
bool MakeKey(uint32_t* key, const char* name, const char* password);

// Exclusive-ors the bytes in place with the key words in turn, starting at
// key word 0: whole 32-bit little-endian words first, then each of the 0..3
// remaining bytes with the low byte of the next key word.  Applying it twice
// with the same key restores the bytes.  `key` holds kKeyWords words.
void Scramble(const uint32_t* key, void* bytes, std::size_t count);

}  // namespace qv

#endif  // QV_FOUNDATION_SCRAMBLE_H

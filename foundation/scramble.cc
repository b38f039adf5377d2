#include "foundation/scramble.h"

#include <cstring>

namespace qv {

// Entries of the byte-wise table of the reflected polynomial 0x8408 for the
// values 0..15 and 0, 16, ..., 240.  Because the table is linear in its
// index, entry(x) = low[x & 15] ^ high[x >> 4].
const uint16_t kCrcLowNibble[16] = {
    0x0000, 0x1189, 0x2312, 0x329B, 0x4624, 0x57AD, 0x6536, 0x74BF,
    0x8C48, 0x9DC1, 0xAF5A, 0xBED3, 0xCA6C, 0xDBE5, 0xE97E, 0xF8F7};
const uint16_t kCrcHighNibble[16] = {
    0x0000, 0x1081, 0x2102, 0x3183, 0x4204, 0x5285, 0x6306, 0x7387,
    0x8408, 0x9489, 0xA50A, 0xB58B, 0xC60C, 0xD68D, 0xE70E, 0xF78F};

uint16_t Crc16(uint16_t initial, const void* bytes, std::size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint16_t crc = initial;
  for (std::size_t i = 0; i < count; ++i) {
    unsigned x = (crc ^ p[i]) & 0xFF;
    crc = static_cast<uint16_t>((crc >> 8) ^ kCrcLowNibble[x & 15] ^
                                kCrcHighNibble[x >> 4]);
  }
  return crc;
}

namespace {

// The key is made from the first this many characters of the work text:
// the low half of key word i covers kKeyTextLength - i of them from
// position i, the high half kKeyHighLength - i.
constexpr std::size_t kKeyTextLength = 50;
constexpr std::size_t kKeyHighLength = 40;

}  // namespace

bool MakeKey(uint32_t* key, const char* name, const char* password) {
  if (name == nullptr) name = "";
  if (password == nullptr) password = "";
  std::size_t nameLength = std::strlen(name);
  std::size_t passwordLength = std::strlen(password);
  if (nameLength + passwordLength == 0) {
    for (int i = 0; i < kKeyWords; ++i) key[i] = 0;
    return false;
  }
  // The work text is name+password repeated until it holds at least 50
  // characters; only its first 50 are read, so they are built directly and
  // inputs of any length fit.
  char text[kKeyTextLength];
  std::size_t period = nameLength + passwordLength;
  for (std::size_t i = 0; i < kKeyTextLength; ++i) {
    std::size_t at = i % period;
    text[i] = at < nameLength ? name[at] : password[at - nameLength];
  }
  for (int i = 0; i < kKeyWords; ++i) {
    uint32_t low = Crc16(0, text + i, kKeyTextLength - i);
    uint32_t high = Crc16(0, text + i, kKeyHighLength - i);
    key[i] = high << 16 | low;
  }
  return true;
}

void Scramble(const uint32_t* key, void* bytes, std::size_t count) {
  uint8_t* p = static_cast<uint8_t*>(bytes);
  int k = 0;
  std::size_t whole = count / 4 * 4;
  // Word by word, little-endian, without assuming alignment of the bytes.
  for (std::size_t j = 0; j < whole; j += 4) {
    uint32_t w = key[k];
    p[j] ^= static_cast<uint8_t>(w);
    p[j + 1] ^= static_cast<uint8_t>(w >> 8);
    p[j + 2] ^= static_cast<uint8_t>(w >> 16);
    p[j + 3] ^= static_cast<uint8_t>(w >> 24);
    k = (k + 1) % kKeyWords;
  }
  for (std::size_t j = whole; j < count; ++j) {
    p[j] ^= static_cast<uint8_t>(key[k]);
    k = (k + 1) % kKeyWords;
  }
}

}  // namespace qv

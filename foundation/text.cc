/*
 * Scans NUL-ended texts to measure, compare, copy and step over words, tokens and fields, and
 * formats base64, times and rights bits. WordLength and TokenLength supply the lengths on which
 * word copying and list search build; FindInList enters a list through FirstWord and advances by
 * NextWordOffset. The only state is the time that SetProcessNow stores for ProcessNow, and the
 * address text that LocalAddress fills and LocalAddressText hands out.
 */
#include "foundation/text.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/net_address.h"
#include "platform/time.h"

namespace qv {

namespace {

// Copies n bytes of src into dst as a text, cut to the room there is.
void CopyCut(char* dst, std::size_t dstSize, const char* src, std::size_t n) {
  // A size of 0 must leave here, or dstSize - 1 below would wrap to a huge value.
  if (dst == nullptr || dstSize == 0) return;
  if (n > dstSize - 1) n = dstSize - 1;
  // src may be null when n is 0, as CopyWordChars passes for a null text; memcpy must not get it.
  if (n > 0) std::memcpy(dst, src, n);
  dst[n] = 0;
}

bool IsTokenEnd(char c) {
  // Without the cast, bytes of 128 and above would be negative where char is signed and would end
  // a token.
  return c == 0 || c == ' ' || static_cast<unsigned char>(c) < 14;
}

// The position here is the class index and so fixes the rights bits; reordering the words changes
// every mask.
const char* const kClassWords[kMessageClassCount] = {"cdc", "ctl", "dkf",
                                                     "alm"};

const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::atomic<int64_t> processNow{0};
// A separate flag, so that 0 remains a usable time value.
std::atomic<bool> processNowSet{false};

char localAddressText[kAddressTextSize] = "";

// The host's name as the resolver takes it (Linux allows 64 characters).
constexpr std::size_t kHostNameSize = 256;

}  // namespace

bool IsWordChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
         (u >= '0' && u <= '9') || u == '_' || u == '.';
}

int WordLength(const char* text) {
  if (text == nullptr) return 0;
  int n = 0;
  while (IsWordChar(text[n])) ++n;
  return n;
}

int WordEq(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  int n = 0;
  while (IsWordChar(a[n]) && a[n] == b[n]) ++n;
  // Both words must end at the same place: "abc" against "ab" stops at n = 2 with 'c' left over,
  // giving 0.
  if (IsWordChar(a[n]) || IsWordChar(b[n])) return 0;
  return n;
}

int CopyWordChars(char* dst, std::size_t dstSize, const char* text) {
  int n = WordLength(text);
  CopyCut(dst, dstSize, text, static_cast<std::size_t>(n));
  return n;
}

int TokenLength(const char* text) {
  if (text == nullptr) return 0;
  int n = 0;
  while (!IsTokenEnd(text[n])) ++n;
  return n;
}

int NextWordOffset(const char* text) {
  if (text == nullptr) return 0;
  int i = 0;
  while (text[i] == ' ') ++i;
  while (text[i] != 0 && text[i] != ' ') ++i;
  while (text[i] == ' ') ++i;
  return i;
}

const char* FirstWord(const char* list) {
  if (list == nullptr) return nullptr;
  // The i == 0 test comes first so that list[-1] is never read.
  for (int i = 0; list[i] != 0; ++i)
    if (IsWordChar(list[i]) && (i == 0 || list[i - 1] == ' ')) return list + i;
  return nullptr;
}

const char* FindInList(const char* list, const char* name) {
  int n = TokenLength(name);
  if (n == 0) return nullptr;
  const char* entry = FirstWord(list);
  if (entry == nullptr) return nullptr;
  // Equality means the whole token is word characters. "srv:" has token length 4 but word length
  // 3, so it is compared as a prefix and finds "srv:node".
  bool wordName = WordLength(name) >= n;
  while (*entry != 0) {
    if (wordName ? WordEq(entry, name) != 0
                 : std::strncmp(entry, name, static_cast<std::size_t>(n)) == 0)
      return entry;
    int step = NextWordOffset(entry);
    if (step == 0) break;  // cannot happen on a non-empty text; be safe
    entry += step;
  }
  return nullptr;
}

int NextField(char* dst, std::size_t dstSize, const char* text,
              const char* separators) {
  // Runs from leading separators through the field to the separators after it, and stops at the
  // next field's first byte. "a, b" with separators ", " copies "a" and returns 3.
  enum State { kBefore, kIn, kAfter } state = kBefore;
  std::size_t copied = 0;
  int i = 0;
  if (text != nullptr) {
    for (; text[i] != 0; ++i) {
      bool separator =
          separators != nullptr && std::strchr(separators, text[i]) != nullptr;
      if (!separator) {
        if (state == kAfter) break;
        // copied counts bytes that no longer fit as well, so the terminator's place below must be
        // clamped: a 6-byte field with dstSize 4 stores 3 bytes and puts the NUL at index 3.
        if (dst != nullptr && copied + 1 < dstSize) dst[copied] = text[i];
        ++copied;
        state = kIn;
      } else if (state == kIn) {
        state = kAfter;
      }
    }
  }
  if (dst != nullptr && dstSize > 0)
    dst[copied < dstSize ? copied : dstSize - 1] = 0;
  return i;
}

int NextFieldWs(char* dst, std::size_t dstSize, const char* text) {
  return NextField(dst, dstSize, text, "\t ");
}

void ReplaceChar(char* text, char from, char to) {
  if (text == nullptr) return;
  for (; *text != 0; ++text)
    if (*text == from) *text = to;
}

bool IsBlank(const char* text) {
  if (text == nullptr) return true;
  while (*text == ' ') ++text;
  return *text == 0;
}

bool StartsWith(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return false;
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool EndsWith(const char* text, const char* suffix) {
  if (text == nullptr || suffix == nullptr) return false;
  std::size_t t = std::strlen(text), s = std::strlen(suffix);
  // The length test must come first; it keeps text + t - s from pointing before the text.
  return s <= t && std::memcmp(text + t - s, suffix, s) == 0;
}

int Base64Encode(char* dst, std::size_t dstSize, const void* bytes, int count) {
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  // Null or negative input becomes an empty encoding: dst gets just the NUL and the result is 0.
  if (in == nullptr || count < 0) count = 0;
  std::size_t out = 0;
  auto put = [&](char c) {
    if (dst != nullptr && out + 1 < dstSize) dst[out] = c;
    ++out;
  };
  for (int i = 0; i < count; i += 3) {
    int left = count - i;
    // Up to three bytes fill 24 bits from the top, read back as four 6-bit indexes. The single
    // byte 0x4D gives 0x4D0000, indexes 19 and 16, then padding: "TQ==".
    uint32_t group = static_cast<uint32_t>(in[i]) << 16;
    if (left > 1) group |= static_cast<uint32_t>(in[i + 1]) << 8;
    if (left > 2) group |= in[i + 2];
    put(kBase64Alphabet[(group >> 18) & 63]);
    put(kBase64Alphabet[(group >> 12) & 63]);
    put(left > 1 ? kBase64Alphabet[(group >> 6) & 63] : '=');
    put(left > 2 ? kBase64Alphabet[group & 63] : '=');
  }
  if (dst != nullptr && dstSize > 0) dst[out < dstSize ? out : dstSize - 1] = 0;
  return static_cast<int>(out);
}

int ClassIndex(const char* word) {
  for (int i = 0; i < kMessageClassCount; ++i)
    if (WordEq(word, kClassWords[i])) return i;
  return -1;
}

uint32_t RightsMask(const char* word, const char* letters) {
  int i = ClassIndex(word);
  if (i < 0 || letters == nullptr) return 0;
  uint32_t mask = 0;
  for (; *letters != 0; ++letters) {
    // Bits are ORed, so repeated letters change nothing. For "alm", i is 3: 'r' sets bit 8 and 'w'
    // bit 9, together 0x300.
    if (*letters == 'r') mask |= 1u << (2 + 2 * i);
    if (*letters == 'w') mask |= 1u << (3 + 2 * i);
  }
  return mask;
}

uint32_t ReadRight(const char* word) {
  int i = ClassIndex(word);
  return i < 0 ? 0 : 1u << (2 + 2 * i);
}

// dst must not be null and its size is not passed, so a smaller buffer than kTimeTextSize can be
// overrun.
int FormatTime(char* dst, int64_t time) {
  LocalTimeParts t;
  ToLocalTime(time, &t);  // all zero when it fails
  int n = std::snprintf(dst, kTimeTextSize, "%02d.%02d.%d %02d:%02d:%02d",
                        t.day, t.month, t.year, t.hour, t.minute, t.second);
  if (n < 0) {
    dst[0] = 0;
    return 0;
  }
  // snprintf reports the length it wanted, so a cut text is reported as the 31 characters actually
  // stored.
  return n < static_cast<int>(kTimeTextSize)
             ? n
             : static_cast<int>(kTimeTextSize) - 1;
}

int FormatNow(char* dst) { return FormatTime(dst, ProcessNow()); }

int64_t ProcessNow() {
  return processNowSet.load() ? processNow.load() : CurrentTime();
}

void SetProcessNow(int64_t now) {
  // The value goes in before the flag, so a thread that sees the flag set also sees a stored time,
  // not the initial 0.
  processNow.store(now);
  processNowSet.store(true);
}

uint32_t LocalAddress() {
  char name[kHostNameSize];
  if (!LocalHostName(name, sizeof name)) return 0;
  uint32_t address = 0;
  if (!ResolveHost(name, &address)) return 0;
  FormatAddress(address, localAddressText);
  return address;
}

// Hands out the shared buffer itself, so a pointer kept by a caller shows the new text after a
// later LocalAddress.
const char* LocalAddressText() { return localAddressText; }

uint32_t SwapBytes32(uint32_t v) {
  // The masks drop the neighbouring bytes that the 8-bit shifts carry along: 0x01020304 becomes
  // 0x04030201.
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

}  // namespace qv

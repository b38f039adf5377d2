/*
 * Writes and recognises the control texts of a session, and encodes and decodes the login and drop
 * datagrams. BuildLoginDatagram makes the node's request; ReadLoginDatagram takes it apart without
 * a key, so the login name can be used to find one, and LoginSumMatches then tests that key and
 * yields the session word. BuildDropNotice and RestoreDropNotice form the pair for the server's
 * notice.
 */
#include "message/control_message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/scramble.h"
#include "foundation/text.h"
#include "foundation/wire.h"

namespace qv {

namespace {

// The one bounded writer of control texts: -1 and an empty text when the
// result would not fit.
__attribute__((format(printf, 3, 4))) int Format(char* out, std::size_t size,
                                                 const char* format, ...) {
  if (out == nullptr || size == 0) return -1;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(out, size, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text needs, without its NUL, so n equal to size is
  // already too long. With size 8 a 7-character text passes; an 8-character one is emptied, not
  // handed on cut short.
  if (n < 0 || static_cast<std::size_t>(n) >= size) {
    out[0] = 0;
    return -1;
  }
  return n;
}

// Passing null to %s or strlen is undefined, so a missing text is written as an empty one.
const char* OrEmpty(const char* text) { return text ? text : ""; }

// A prefix ending in a space demands a separator after the word; "attached" and "detach" have
// none, so they also match when nothing follows.
struct NodePrefix {
  NodeControl control;
  const char* prefix;
};
// Tested as prefixes in this order; the first that matches wins.
constexpr NodePrefix kNodePrefixes[] = {
    {NodeControl::kYoure, "youre "},  {NodeControl::kAttached, "attached"},
    {NodeControl::kDetach, "detach"}, {NodeControl::kMasks, "masks "},
    {NodeControl::kName, "name "},    {NodeControl::kVersion, "version "},
    {NodeControl::kTime, "time "},
};

struct ServerWord {
  ServerControl control;
  const char* word;
};
constexpr ServerWord kServerWords[] = {
    {ServerControl::kHostId, "hostid"}, {ServerControl::kAttach, "attach"},
    {ServerControl::kEcho, "echo"},     {ServerControl::kVersion, "version"},
    {ServerControl::kInfo, "info"},
};

}  // namespace

int VersionText(char* out, std::size_t size, const char* version) {
  return Format(out, size, kVersionFormat, OrEmpty(version));
}

int NameText(char* out, std::size_t size, const char* serverName,
             int32_t rights, uint32_t checksum, const char* maskText) {
  // %4X pads with spaces, not zeros, and does not cut longer values: server "S1", rights -1,
  // checksum 0x2F and mask "*" give "name S1 -1   2F *".
  return Format(out, size, kNameFormat, OrEmpty(serverName), rights, checksum,
                OrEmpty(maskText));
}

int MasksText(char* out, std::size_t size, int32_t rights, uint32_t checksum,
              const char* maskText) {
  return Format(out, size, kMasksFormat, rights, checksum, OrEmpty(maskText));
}

int TimeText(char* out, std::size_t size, int64_t now) {
  // The cast makes the argument match %u; a 64-bit value passed through the variadic call would
  // not. 4294967301 is written as 5.
  return Format(out, size, kTimeFormat, static_cast<uint32_t>(now));
}

int HostIdText(char* out, std::size_t size, uint32_t hostId) {
  // Ids from 0x80000000 up come out negative: 0xFFFFFFFF is sent as "hostid -1".
  return Format(out, size, kHostIdFormat, static_cast<int>(hostId));
}

NodeControl ClassifyNodeControl(const char* text) {
  if (text == nullptr) return NodeControl::kNone;
  for (const NodePrefix& p : kNodePrefixes) {
    if (StartsWith(text, p.prefix)) return p.control;
  }
  return NodeControl::kNone;
}

ServerControl ClassifyServerControl(const char* text) {
  if (text == nullptr) return ServerControl::kNone;
  for (const ServerWord& w : kServerWords) {
    if (WordEq(text, w.word)) return w.control;
  }
  return ServerControl::kNone;
}

// The top byte of hostId is ignored, so ids that differ only there share a code. Three characters
// of standard base64 carry 18 bits, so just the two highest bits of the third byte count as well.
void HostCode(uint32_t hostId, char code[kHostCodeLength + 1]) {
  const uint8_t bytes[3] = {static_cast<uint8_t>(hostId),
                            static_cast<uint8_t>(hostId >> 8),
                            static_cast<uint8_t>(hostId >> 16)};
  // The encoding cut to its first three characters.
  Base64Encode(code, kHostCodeLength + 1, bytes, 3);
}

int MakeFullName(char* out, std::size_t size, const char* login, int kind,
                 uint32_t hostId) {
  if (out == nullptr || size == 0) return 0;
  // Emptied before the login is tested, so every later failure leaves an empty text.
  out[0] = 0;
  if (login == nullptr || login[0] == 0) return 0;
  char code[kHostCodeLength + 1];
  HostCode(hostId, code);
  // Only the lowest bit of kind chooses the mark: 1 and 3 give '!', 0 and 2 give '#'. The longest
  // login, 27 characters, makes a name of 27 + 1 + 3 = 31.
  int n = Format(out, size, "%s%c%s", login, (kind & 1) ? '!' : '#', code);
  return n < 0 ? 0 : n;
}

bool BuildLoginDatagram(uint8_t out[kLoginDatagramSize], const uint32_t* key,
                        const char* login, RandomSource random,
                        uint32_t* sessionWord) {
  if (login == nullptr || random == nullptr || key == nullptr) return false;
  const std::size_t loginLength = std::strlen(login);
  if (loginLength == 0 ||
      loginLength > static_cast<std::size_t>(kLoginMaxLength))
    return false;

  // Built in a local buffer so that a failure leaves out untouched. Zeroing it supplies the two
  // reserved bytes at 64 and the padding after the name.
  uint8_t datagram[kLoginDatagramSize] = {};
  uint32_t sum = 0;
  uint32_t first = 0;
  for (int i = 0; i < kLoginWordCount; ++i) {
    // Two draws per word, in this order.
    const uint32_t r1 = static_cast<uint32_t>(random());
    const uint32_t r2 = static_cast<uint32_t>(random());
    // Unsigned arithmetic, wrapping modulo 2^32 like the sum below. For i = 3, r1 = 5 and r2 = 2
    // the word is 3 + 10 + 131072 = 131085.
    const uint32_t word = static_cast<uint32_t>(i) + 2 * r1 + (r2 << 16);
    if (i == 0) first = word;
    sum += word;
    WriteLe32(datagram + kLoginBlockOffset + 4 * i, word);
  }
  // The sum and the session word are taken from the plain words before this call; the check word
  // and the name's mask use the scrambled ones after it. Moving the call would break one side or
  // the other.
  Scramble(key, datagram + kLoginBlockOffset, kLoginBlockSize);
  // Covers scrambled words, so the receiver can reject a malformed datagram before it has a key.
  WriteLe32(datagram, ReadLe32(datagram + kLoginBlockOffset) +
                          ReadLe32(datagram + kLoginBlockOffset + 4));
  WriteLe32(datagram + 4, sum);
  // At most 27 characters plus the NUL, which just fills the 28-byte name field.
  std::memcpy(datagram + kLoginNameOffset, login, loginLength + 1);
  for (int i = 0; i < kLoginWordCount; ++i) {
    uint8_t* name = datagram + kLoginNameOffset + 4 * i;
    WriteLe32(name,
              ReadLe32(name) ^ ReadLe32(datagram + kLoginBlockOffset + 4 * i));
  }
  std::memcpy(out, datagram, sizeof datagram);
  if (sessionWord != nullptr) *sessionWord = first;
  return true;
}

bool ReadLoginDatagram(const void* datagram, int length,
                       LoginRequest* request) {
  if (datagram == nullptr || request == nullptr || length != kLoginDatagramSize)
    return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(datagram);
  const uint8_t* block = bytes + kLoginBlockOffset;
  const uint32_t check = ReadLe32(bytes);
  if (check != ReadLe32(block) + ReadLe32(block + 4)) return false;

  // Decoded into a local buffer: request is written only once all tests have passed.
  char name[kLoginNameSize];
  for (int i = 0; i < kLoginWordCount; ++i) {
    const uint32_t word =
        ReadLe32(bytes + kLoginNameOffset + 4 * i) ^ ReadLe32(block + 4 * i);
    WriteLe32(reinterpret_cast<uint8_t*>(name) + 4 * i, word);
  }
  // A name field without its NUL is no login a node can send: drop it
  // rather than read past the field.
  if (name[0] == 0 || std::memchr(name, 0, sizeof name) == nullptr)
    return false;

  request->check = check;
  request->sum = ReadLe32(bytes + 4);
  // Kept scrambled, as LoginSumMatches needs it to try a key.
  std::memcpy(request->block, block, kLoginBlockSize);
  std::memcpy(request->name, name, sizeof name);
  return true;
}

bool LoginSumMatches(const LoginRequest& request, const uint32_t* key,
                     uint32_t* sessionWord) {
  if (key == nullptr) return false;
  uint8_t block[kLoginBlockSize];
  // Scramble works in place, so a copy is used and the same request can be tested against another
  // key. Running it again with the builder's key must undo the builder's pass.
  std::memcpy(block, request.block, sizeof block);
  Scramble(key, block, sizeof block);
  uint32_t sum = 0;
  for (int i = 0; i < kLoginWordCount; ++i) sum += ReadLe32(block + 4 * i);
  if (sum != request.sum) return false;
  if (sessionWord != nullptr) *sessionWord = ReadLe32(block);
  return true;
}

// Applying it twice restores the bytes: 'd' (0x64) becomes 0x9B and then 0x64 again.
void ComplementBytes(void* bytes, std::size_t count) {
  uint8_t* p = static_cast<uint8_t*>(bytes);
  for (std::size_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

int BuildDropNotice(uint8_t* out, std::size_t size, const char* serverName,
                    const char* reason) {
  if (out == nullptr) return 0;
  // kDropPrefix already holds the space after "drop"; the 1 is the space between name and reason.
  // For "srv" and "busy" n is 5 + 3 + 1 + 4 = 13 and the total 33.
  const std::size_t n = std::strlen(kDropPrefix) +
                        std::strlen(OrEmpty(serverName)) + 1 +
                        std::strlen(OrEmpty(reason));
  const std::size_t total = n + kDropExtraSize;
  if (total > size || total > static_cast<std::size_t>(INT32_MAX)) return 0;
  std::memset(out, 0, total);
  // The text and its NUL fit: total leaves n + 16 bytes after the zero word.
  std::snprintf(reinterpret_cast<char*>(out + 4), total - 4, kDropFormat,
                OrEmpty(serverName), OrEmpty(reason));
  const std::size_t area = total - 4;
  // The NUL and padding are inverted too where they lie within the limit, so they travel as 0xFF.
  // The zero word in front is left alone.
  ComplementBytes(out + 4,
                  area < kComplementedBytes ? area : kComplementedBytes);
  return static_cast<int>(total);
}

bool RestoreDropNotice(const void* datagram, int length, char* text,
                       std::size_t textSize) {
  if (text == nullptr || textSize == 0) return false;
  text[0] = 0;
  if (datagram == nullptr || length < 4) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(datagram);
  // Cannot wrap, since length is at least 4 here.
  const std::size_t area = static_cast<std::size_t>(length) - 4;
  std::size_t n = 0;
  // Restore byte by byte up to the text's NUL, the end of the datagram or
  // the end of the caller's room, whichever comes first.
  for (; n < area && n + 1 < textSize; ++n) {
    uint8_t b = bytes[4 + n];
    if (n < static_cast<std::size_t>(kComplementedBytes))
      b = static_cast<uint8_t>(~b);
    // Tested after the inversion, because within the complemented part the NUL arrives as 0xFF.
    if (b == 0) break;
    text[n] = static_cast<char>(b);
  }
  text[n] = 0;
  // The prefix is sought in the possibly cut text, so textSize must be at least 6 for a true
  // result.
  return ReadLe32(bytes) == 0 && StartsWith(text, kDropPrefix);
}

}  // namespace qv

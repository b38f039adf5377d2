// Word, token, field and list helpers for the space-separated texts of
// commands, control messages, name lists and settings lines; date and time
// texts, base64, the message-class rights bits and the local address.
// Used by every parser of the system.  All helpers are pure and allocate
// nothing, except LocalAddress (one process-wide text: one thread at once).
//
// Copying helpers take the destination's size and CUT a longer word: at
// most size - 1 bytes are copied and the copy always ends with NUL (a size
// of 0 writes nothing).  Their results are computed from the text as if no
// cut had happened, so a parser steps over the whole word either way; a
// caller that must refuse a long word compares the word's length with its
// buffer first (WordLength, TokenLength) or tests the result against size.
#ifndef QV_FOUNDATION_TEXT_H
#define QV_FOUNDATION_TEXT_H

#include <cstddef>
#include <cstdint>

namespace qv {

// Word characters: ASCII letters, digits, '_' and '.'; every other byte
// (NUL, blanks, ':', '*', '-', bytes of 128 and above) ends a word.
bool IsWordChar(char c);

// Number of word characters at the start of text.
int WordLength(const char* text);

// Compares the words at the starts of a and b (each ended by its first
// non-word character), byte for byte and case-sensitively.  Returns the
// word's length when both are equal and non-empty, else 0 (also for two
// empty words).  "_Net\n" equals "_Net" (4); "abc.def" differs from "abc".
int WordEq(const char* a, const char* b);

// Copies the word characters at the start of text into dst and a NUL (cut
// to dstSize - 1).  Returns the number of word characters in the text.
int CopyWordChars(char* dst, std::size_t dstSize, const char* text);

// Length of the token at the start of text: bytes up to NUL, a space or a
// byte below 14 (tab, line feed and carriage return end it).
int TokenLength(const char* text);

// Skips spaces, then the word (a run of non-space bytes), then spaces;
// returns the number of bytes skipped, so text + result is the next word or
// the end.  Only the space character separates words here, not tab.
int NextWordOffset(const char* text);

// The first word character that starts the text or follows a space; null
// when there is none.
const char* FirstWord(const char* list);

// The entry of a space-separated list that matches the name, or null.  A
// name made only of word characters must equal an entry as a word (WordEq);
// a name holding other bytes (':', '*', '-') matches the first entry that
// begins with the name's token.  An empty name finds nothing.  The result
// points into list.
const char* FindInList(const char* list, const char* name);

// Skips leading separator bytes, copies the first field (bytes not in
// separators) and a NUL into dst (cut to dstSize - 1), and returns the
// index in text where the next field begins (after the separators that
// follow the field), or the length of the text.
int NextField(char* dst, std::size_t dstSize, const char* text,
              const char* separators);

// NextField with the separators tab and space.
int NextFieldWs(char* dst, std::size_t dstSize, const char* text);

// Replaces every byte `from` in text with `to`, in place.
void ReplaceChar(char* text, char from, char to);

// True when text is empty or holds only spaces.
bool IsBlank(const char* text);

// True when text begins with prefix (always for an empty prefix).
bool StartsWith(const char* text, const char* prefix);

// True when text ends with suffix; false when the suffix is longer.
bool EndsWith(const char* text, const char* suffix);

// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks) of
// `count` bytes into dst with a NUL, cut to dstSize - 1 characters.
// Returns the number of characters of the whole encoding (4 per group of
// up to 3 bytes); the encoding fits when the result is below dstSize.
int Base64Encode(char* dst, std::size_t dstSize, const void* bytes, int count);
// Room for the encoding of `count` bytes and its NUL.
constexpr std::size_t Base64Size(std::size_t count) {
  return (count + 2) / 3 * 4 + 1;
}

// Message classes and their rights bits.  Class i ("cdc" 0, "ctl" 1,
// "dkf" 2, "alm" 3) owns bit 2 + 2i (read) and bit 3 + 2i (write); bits 0
// and 1 are left to the admin and cfgwrite rights of the abonent record.
constexpr int kMessageClassCount = 4;

// The index of the class whose word equals the word (WordEq), or -1.
int ClassIndex(const char* word);

// For the class of the word: the read bit for each 'r' and the write bit
// for each 'w' among the letters (other letters ignored); 0 when the word
// names no class.  RightsMask("ctl", "rw") is 0x30.
uint32_t RightsMask(const char* word, const char* letters);

// The read bit of the word's class, or 0 when the word names no class.
uint32_t ReadRight(const char* word);

// Room for a time text: "%02d.%02d.%d %02d:%02d:%02d" is 19 characters for
// years of four digits; 32 leaves room for any year the system can show.
constexpr std::size_t kTimeTextSize = 32;

// Writes the local date and time of `time` as "DD.MM.YYYY hh:mm:ss" into
// dst, which holds kTimeTextSize bytes.  Returns the length.  A time that
// the system cannot break down is written as the fields of 0 (the epoch's
// parts stay zero: "00.00.0 00:00:00").
int FormatTime(char* dst, int64_t time);

// FormatTime of the process's current-time value (ProcessNow).
int FormatNow(char* dst);

// The process's current-time value: seconds since 1970, refreshed by the
// service loops once per pass with SetProcessNow.  Before the first
// refresh it reads the clock (CurrentTime).
int64_t ProcessNow();
void SetProcessNow(int64_t now);

// The first IPv4 address of the local host's name (network order), or 0.
// Also stores its dotted text in the process-wide local-address text; on
// failure that text is left as it was.  Not for two threads at once.
uint32_t LocalAddress();
// The process-wide local-address text ("" until LocalAddress succeeds).
// Valid for the process's life; the next successful LocalAddress rewrites.
const char* LocalAddressText();

// The value with its four bytes in reverse order.
uint32_t SwapBytes32(uint32_t value);

}  // namespace qv

#endif  // QV_FOUNDATION_TEXT_H

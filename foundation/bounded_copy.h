// The two bounded copies with which node/ fills its fixed text fields from
// texts that come from the network or from callers.  Pure functions.
#ifndef QV_FOUNDATION_BOUNDED_COPY_H
#define QV_FOUNDATION_BOUNDED_COPY_H

#include <cstddef>
#include <cstring>

namespace qv {

// Copies at most size - 1 bytes of the text and a NUL (size > 0).
inline void CopyText(char* out, std::size_t size, const char* text) {
  std::size_t n = text ? std::strlen(text) : 0;
  if (n > size - 1) n = size - 1;
  if (n > 0) std::memcpy(out, text, n);
  out[n] = 0;
}

// Copies the first token (ended by NUL, blank, tab, CR or LF) cut to
// size - 1 bytes, and a NUL (size > 0).
inline void CopyFirstToken(char* out, std::size_t size, const char* text) {
  std::size_t n = 0;
  while (text != nullptr && text[n] != 0 && text[n] != ' ' && text[n] != '\t' &&
         text[n] != '\r' && text[n] != '\n' && n + 1 < size) {
    out[n] = text[n];
    ++n;
  }
  out[n] = 0;
}

}  // namespace qv

#endif  // QV_FOUNDATION_BOUNDED_COPY_H

// Reading a fuzzer's input as a stream of small fields (bytes, words,
// length-prefixed pieces), and a throw-away folder for the targets that
// touch files.  Used by the fuzz targets only; single-threaded.
#ifndef QV_TESTS_FUZZ_FUZZ_INPUT_H
#define QV_TESTS_FUZZ_FUZZ_INPUT_H

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace qv::fuzz {

// Takes fields from the front of the input; past its end every field reads
// as zero or empty, so a target never needs to test the length itself.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const { return at_ >= size_; }
  std::size_t Left() const { return size_ - at_; }

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Half() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t Word() {
    uint32_t w = Half();
    return w | static_cast<uint32_t>(Half()) << 16;
  }
  // Up to `limit` bytes; the count is one byte (two when limit > 255) of
  // the input, taken modulo limit + 1.
  std::vector<uint8_t> Piece(std::size_t limit) {
    std::size_t want = limit > 255 ? Half() : Byte();
    want %= limit + 1;
    if (want > Left()) want = Left();
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + want);
    at_ += want;
    return out;
  }
  // The same as a text without NUL bytes inside (they end it).
  std::string Text(std::size_t limit) {
    std::vector<uint8_t> p = Piece(limit);
    std::string s(p.begin(), p.end());
    std::size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
  }
  // Everything that is left.
  std::vector<uint8_t> Rest() {
    std::vector<uint8_t> out(data_ + at_, data_ + size_);
    at_ = size_;
    return out;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A folder made once per fuzzer process under /tmp and removed when the
// process exits normally (libFuzzer ends its runs with exit()).
inline const std::string& ScratchFolder() {
  static const test::TempFolder folder;
  if (folder.Path().empty()) abort();
  return folder.Path();
}

}  // namespace qv::fuzz

#endif  // QV_TESTS_FUZZ_FUZZ_INPUT_H

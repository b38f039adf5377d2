// The failure raised by internal operations: a fixed text such as
// "Timeout expired" or "TContainer::Put(L>S)".  Caught once per peer in the
// service loops, logged, and never let across the C interface.
#ifndef QV_FOUNDATION_FAILURE_H
#define QV_FOUNDATION_FAILURE_H

#include <cstring>
#include <exception>

namespace qv {

class Failure : public std::exception {
 public:
  // Longest text kept; a longer one is cut.
  static constexpr std::size_t kTextSize = 128;

  explicit Failure(const char* text) noexcept {
    std::strncpy(text_, text ? text : "", kTextSize - 1);
    text_[kTextSize - 1] = 0;
  }
  const char* what() const noexcept override { return text_; }

 private:
  char text_[kTextSize];
};

}  // namespace qv

#endif  // QV_FOUNDATION_FAILURE_H

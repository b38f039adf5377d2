// QVMsgParse on any bytes, both with and without terminating the lines; an
// accepted frame's view must lie inside the frame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "message/frame.h"

namespace {

// A text field of the view is either the shared empty text or lies in the
// frame and ends (NUL or line feed) before its end.
void CheckField(const char* field, const char* begin, const char* end) {
  if (field == qv::kEmptyText) return;
  if (field < begin || field >= end) std::abort();
  std::size_t n = qv::FieldLength(field);
  if (field + n > end) std::abort();
}

void CheckView(const QVMsg& view, const char* frame, int size, bool spare) {
  const char* end = frame + size + (spare ? 1 : 0);
  CheckField(view.type, frame, end);
  CheckField(view.destination, frame, end);
  CheckField(view.source, frame, end);
  CheckField(view.author, frame, end);
  if (view.length < 0) std::abort();
  if (view.data != nullptr &&
      (view.data < frame || view.data + view.length > frame + size))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  stderr = std::fopen("/dev/null", "w");  // the parser's line per bad frame
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 70000) return 0;
  const int n = static_cast<int>(size);
  // Untouched: exactly the frame's bytes, nothing beyond.
  {
    std::vector<char> frame(data, data + size);
    std::vector<char> before(frame);
    QVMsg view{};
    if (qv::QVMsgParse(&view, frame.data(), n, false) != nullptr)
      CheckView(view, frame.data(), n, false);
    if (frame != before) std::abort();
  }
  // Terminated: one spare byte beyond the frame, as pool blocks have.
  {
    std::vector<char> frame(data, data + size);
    frame.push_back('\x5a');
    QVMsg view{};
    if (qv::QVMsgParse(&view, frame.data(), n, true) != nullptr) {
      CheckView(view, frame.data(), n, true);
      (void)qv::IsFromServer(view);
    }
  }
  return 0;
}

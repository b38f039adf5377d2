#include "commands/reply_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qv {

char* ReplyBuffer() {
  // One spare byte so that a reply of the full size can still end in a NUL.
  static char buffer[kReportSize + 1];
  return buffer;
}

ReplyWriter::ReplyWriter(char* buffer, int32_t capacity)
    : buffer_(buffer), capacity_(capacity > 0 ? capacity : 1) {
  buffer_[0] = '\0';
}

ReplyWriter::ReplyWriter() : ReplyWriter(ReplyBuffer(), kReportSize + 1) {}

void ReplyWriter::Append(const char* bytes, int32_t length) {
  if (length <= 0) return;
  int32_t room = Room();
  if (length > room) {
    length = room;
    cut_ = true;
  }
  std::memmove(buffer_ + length_, bytes, static_cast<std::size_t>(length));
  length_ += length;
  buffer_[length_] = '\0';
}

void ReplyWriter::Append(const char* text) {
  if (text == nullptr) return;
  Append(text, static_cast<int32_t>(std::strlen(text)));
}

void ReplyWriter::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // vsnprintf writes at most the room left and its NUL; its result tells
  // how long the whole text would have been.
  int n = std::vsnprintf(buffer_ + length_,
                         static_cast<std::size_t>(Room()) + 1, format, args);
  va_end(args);
  if (n < 0) {
    buffer_[length_] = '\0';
    return;
  }
  if (n > Room()) {
    cut_ = true;
    n = Room();
  }
  length_ += n;
  buffer_[length_] = '\0';
}

void ReplyWriter::Ok(const char* name, const char* details) {
  Format("Ok %s %s", name, details ? details : "");
}

void ReplyWriter::OkValue(const char* name, const char* value) {
  Format("Ok %s: %s", name, value ? value : "");
}

void ReplyWriter::ListHead(const char* name) { Format("Ok %s :\n", name); }

namespace {
constexpr char kListEnd[] = ":.\n";
constexpr int32_t kListEndLength = sizeof kListEnd - 1;
}  // namespace

void ReplyWriter::ListEnd() { Append(kListEnd, kListEndLength); }

bool ReplyWriter::ListLine(const char* bytes, int32_t length) {
  if (cut_ || length < 0 || length > Room() - kListEndLength) {
    cut_ = true;
    return false;
  }
  Append(bytes, length);
  return true;
}

void ReplyWriter::Refuse(const char* name, const char* reason,
                         const char* object) {
  // Reasons are written with '_' between their words.
  int32_t start = length_;
  Format("?%s %s", name, reason ? reason : "");
  for (int32_t i = start + 1 + static_cast<int32_t>(std::strlen(name)) + 1;
       i < length_; ++i) {
    if (buffer_[i] == ' ') buffer_[i] = '_';
  }
  if (object != nullptr) Format(" %s", object);
}

void ReplyWriter::Unknown(const char* text) { Format("?unknown: %s", text); }

void ReplyWriter::Truncate(int32_t length) {
  if (length < 0 || length > length_) return;
  length_ = length;
  buffer_[length_] = '\0';
}

void ReplyWriter::Adopt(int32_t length) {
  if (length < 0) length = 0;
  if (length > capacity_ - 1) {
    length = capacity_ - 1;
    cut_ = true;
  }
  length_ = length;
  buffer_[length_] = '\0';
}

}  // namespace qv

/*
 * Converts a file's modification time to and from text and keeps one process-wide work directory.
 * The reading functions get the time through StatFile and give 0 or an empty text when that fails,
 * while the setting functions parse decimal text and hand it to SetFileTimes. FileTimeText is
 * built on FileTimeDecimal and SetFileTimeText on SetFileTime, so a change to the lower function
 * reaches both.
 */
#include "foundation/file_time.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "foundation/text.h"
#include "platform/files.h"

namespace qv {

namespace {

// The work directory; `workDirSet` false means none.
std::string& WorkDirText() {
  static std::string text;
  return text;
}
bool workDirSet = false;

}  // namespace

int64_t FileModTime(const char* path) {
  FileStatus status;
  if (path == nullptr || !StatFile(path, &status)) return 0;
  return status.modifyTime;
}

int FileTimeDecimal(const char* path, char* out) {
  out[0] = '\0';
  FileStatus status;
  if (path == nullptr || !StatFile(path, &status)) return 0;
  // The text carries the low 32 bits, as the peers expect.
  int n = std::snprintf(out, kFileTimeTextSize, "%u",
                        static_cast<uint32_t>(status.modifyTime));
  return n > 0 ? n : 0;
}

int FileTimeText(const char* path, char* out) {
  int n = FileTimeDecimal(path, out);
  // Judged by the text, so a time whose low 32 bits are zero, such as 4294967296, comes out empty
  // too.
  if (n == 1 && out[0] == '0') {
    out[0] = '\0';
    return 0;
  }
  return n;
}

int FileTimeLocal(const char* path, char* out) {
  out[0] = '\0';
  int64_t time = FileModTime(path);
  if (time == 0) return 0;
  // FormatTime is given no buffer size, so this check alone ties the two lengths together.
  static_assert(kFileTimeTextSize >= kTimeTextSize,
                "a file time text holds a FormatTime text");
  return FormatTime(out, time);
}

int64_t ParseFileTime(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Accumulated unsigned so that a long text wraps like a 32-bit store
  // instead of overflowing.
  uint32_t value = 0;
  while (std::isdigit(static_cast<unsigned char>(*p)))
    value = value * 10u + static_cast<uint32_t>(*p++ - '0');
  // Negation modulo 2^32: "-5" becomes 0xFFFFFFFB, which the signed cast below turns back into -5.
  if (negative) value = 0u - value;
  return static_cast<int64_t>(static_cast<int32_t>(value));
}

int SetFileTime(const char* path, const char* text) {
  if (path == nullptr) return -1;
  int64_t time = ParseFileTime(text);
  return SetFileTimes(path, time, time) ? 0 : -1;
}

void SetFileTimeText(const char* path, const char* text) {
  SetFileTime(path, text);
}

void SetWorkDirectoryText(const char* path) {
  workDirSet = path != nullptr && path[0] != '\0';
  WorkDirText() = workDirSet ? path : "";
}

const char* WorkDirectory() {
  return workDirSet ? WorkDirText().c_str() : nullptr;
}

}  // namespace qv

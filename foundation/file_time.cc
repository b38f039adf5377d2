#include "foundation/file_time.h"

#include <string>

namespace qv {

namespace {

// The work directory; `workDirSet` false means none.
std::string& WorkDirText() {
  static std::string text;
  return text;
}
bool workDirSet = false;

}  // namespace

int64_t FileModTime(const char*) { return 0; }

int FileTimeDecimal(const char*, char* out) {
  out[0] = '\0';
  return 0;
}

int FileTimeText(const char*, char* out) {
  out[0] = '\0';
  return 0;
}

int FileTimeLocal(const char*, char* out) {
  out[0] = '\0';
  return 0;
}

int64_t ParseFileTime(const char*) { return 0; }

int SetFileTime(const char*, const char*) { return -1; }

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

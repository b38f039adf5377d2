// The helper exports for file times and the work directory.
#include "foundation/file_time.h"
#include "qvnode.h"

namespace {

// A file's time as text in out by `read`: its result, or 0 with out empty
// for a null argument or a failure.
int TimeText(int (*read)(const char*, char*), const char* path, char* out) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  if (path == nullptr) return 0;
  try {
    return read(path, out);
  } catch (...) {
    out[0] = '\0';
    return 0;
  }
}

}  // namespace

extern "C" {

QV_EXPORT int Get_FileTime(const char* path, char* out) {
  return TimeText(qv::FileTimeLocal, path, out);
}

QV_EXPORT int Get_file_time(const char* path, char* out) {
  return TimeText(qv::FileTimeDecimal, path, out);
}

QV_EXPORT int Set_file_time(const char* path, const char* text) {
  if (path == nullptr) return -1;
  try {
    return qv::SetFileTime(path, text ? text : "");
  } catch (...) {
    return -1;
  }
}

QV_EXPORT int SetWorkDirectory(const char* path) {
  try {
    qv::SetWorkDirectoryText(path);
  } catch (...) {
  }
  return 0;
}

}  // extern "C"

// The exports of the file transfer.
#include "node/file_start.h"
#include "qvnode.h"

extern "C" {

QV_EXPORT int QVget_file(const char* destination, const char* localName,
                         const char* remoteName) {
  try {
    return qv::GetFile(destination, localName, remoteName);
  } catch (...) {
    return -1;
  }
}

QV_EXPORT int QVput_file(const char* destination, const char* localName,
                         const char* remoteName) {
  try {
    return qv::PutFile(destination, localName, remoteName);
  } catch (...) {
    return -1;
  }
}

QV_EXPORT void QVbreak_file(int id) {
  try {
    qv::BreakFile(id);
  } catch (...) {
  }
}

QV_EXPORT int QVget_errno(char* buffer) {
  try {
    return qv::GetErrno(buffer);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"

#include "platform/files.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace qv {

namespace {

bool Done(int result) { return result == 0; }

bool NoName() { return false; }

}  // namespace

std::string OsName(const char* name) {
  std::string s = name != nullptr ? name : "";
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::FILE* OpenFile(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr) return nullptr;
  return std::fopen(OsName(name).c_str(), mode);
}

bool RenameFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return NoName();
  return Done(std::rename(OsName(from).c_str(), OsName(to).c_str()));
}

bool DeleteFile(const char* name) {
  if (name == nullptr) return NoName();
  return Done(::unlink(OsName(name).c_str()));
}

bool MakeDirectory(const char* name) {
  if (name == nullptr) return NoName();
  return Done(::mkdir(OsName(name).c_str(), 0777));
}

bool RemoveDirectory(const char* name) {
  if (name == nullptr) return NoName();
  return Done(::rmdir(OsName(name).c_str()));
}

bool GetCurrentDirectory(char* dst, std::size_t size) {
  if (dst == nullptr || size == 0) return NoName();
  if (::getcwd(dst, size) == nullptr) {
    dst[0] = 0;
    return false;
  }
  return true;
}

bool StatFile(const char* name, FileStatus* status) {
  if (status == nullptr) return NoName();
  std::memset(status, 0, sizeof *status);
  if (name == nullptr) return NoName();
  struct stat st;
  if (!Done(::stat(OsName(name).c_str(), &st))) return false;
  status->isDirectory = S_ISDIR(st.st_mode);
  status->size = status->isDirectory ? 0 : static_cast<int64_t>(st.st_size);
  status->modifyTime = static_cast<int64_t>(st.st_mtime);
  status->accessTime = static_cast<int64_t>(st.st_atime);
  return true;
}

bool SetFileTimes(const char* name, int64_t accessTime, int64_t modifyTime) {
  if (name == nullptr) return NoName();
  timeval times[2];
  times[0].tv_sec = static_cast<time_t>(accessTime);
  times[0].tv_usec = 0;
  times[1].tv_sec = static_cast<time_t>(modifyTime);
  times[1].tv_usec = 0;
  return Done(::utimes(OsName(name).c_str(), times));
}

}  // namespace qv

#include "platform/dir_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace qv {

bool DirSearch::First(const char* folder, DirEntry* entry) {
  Close();
  if (entry == nullptr) return false;
  folder_ = OsName(folder);
  if (folder_.empty()) folder_ = ".";
  DIR* dir = ::opendir(folder_.c_str());
  if (dir == nullptr) return false;
  if (folder_.back() != '/') folder_ += '/';
  dir_ = dir;
  if (Fill(entry)) return true;
  Close();
  return false;
}

bool DirSearch::Next(DirEntry* entry) {
  if (dir_ == nullptr || entry == nullptr) return false;
  return Fill(entry);
}

void DirSearch::Close() {
  if (dir_ != nullptr) ::closedir(static_cast<DIR*>(dir_));
  dir_ = nullptr;
}

bool DirSearch::Fill(DirEntry* entry) {
  dirent* d = ::readdir(static_cast<DIR*>(dir_));
  if (d == nullptr) return false;
  std::snprintf(entry->name, sizeof entry->name, "%s", d->d_name);
  entry->isDirectory = false;
  entry->size = 0;
  entry->modifyTime = 0;
  struct stat st;
  std::string path = folder_ + d->d_name;
  if (::stat(path.c_str(), &st) == 0) {
    entry->isDirectory = S_ISDIR(st.st_mode);
    entry->size = entry->isDirectory ? 0 : static_cast<int64_t>(st.st_size);
    entry->modifyTime = static_cast<int64_t>(st.st_mtime);
  }
  return true;
}

}  // namespace qv

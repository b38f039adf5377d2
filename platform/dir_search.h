// Directory search: every entry of one folder, one at a time, in the
// find-first / find-next / close style.  Used by the file system commands
// and the configuration server's listings.  A port provides: open a
// folder, read its entries (with "." and ".." where the system has them)
// and the status of each.  One search belongs to one thread.
#ifndef QV_PLATFORM_DIR_SEARCH_H
#define QV_PLATFORM_DIR_SEARCH_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

// Longest entry name and its NUL (the system's limit for one name is 255).
constexpr std::size_t kDirEntryNameSize = 256;

struct DirEntry {
  char name[kDirEntryNameSize];  // the entry's own name, no folder part
  bool isDirectory;
  int64_t size;        // bytes; 0 for a directory
  int64_t modifyTime;  // seconds since 1970 UTC; 0 when unknown
};

// Walks the entries of one folder: all of them, "." and ".." included, in
// the system's order.  The folder's name may use '\'; "" is the current
// directory.  An entry whose status cannot be read is still given, with
// size and time 0 and isDirectory false.
class DirSearch {
 public:
  DirSearch() = default;
  ~DirSearch() { Close(); }
  DirSearch(const DirSearch&) = delete;
  DirSearch& operator=(const DirSearch&) = delete;

  // Starts the search and gives the first entry.  False when the folder
  // cannot be opened or holds nothing at all.
  bool First(const char* folder, DirEntry* entry);
  // The next entry; false at the end or when no search is open.
  bool Next(DirEntry* entry);
  // Ends the search; harmless when none is open.
  void Close();

 private:
  bool Fill(DirEntry* entry);

  void* dir_ = nullptr;  // the system's directory stream
  std::string folder_;   // OS form, ends with '/'; for each status
};

}  // namespace qv

#endif  // QV_PLATFORM_DIR_SEARCH_H

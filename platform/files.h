// Files and directories by name: rename, delete, make and remove a
// directory, the current directory, status and times, existence, and
// opening a stream.  Names may be written with '\' as the system's texts
// do; each is turned into a name with '/' here, where it reaches the OS.
// A port provides these operations.  Thread-safe, except that the current
// directory is one per process.
#ifndef QV_PLATFORM_FILES_H
#define QV_PLATFORM_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qv {

// The name as handed to the OS: every '\' turned into '/'.
std::string OsName(const char* name);

// Opens a stream as fopen does (same modes).  Null on failure or for a null
// name.  The caller closes it with std::fclose.
std::FILE* OpenFile(const char* name, const char* mode);

// Each returns true on success and false on failure (null names fail).
bool RenameFile(const char* from, const char* to);
bool DeleteFile(const char* name);  // a plain file; never a directory
bool MakeDirectory(const char* name);
bool RemoveDirectory(const char* name);  // an empty directory

// Writes the current directory into dst (room for `size` bytes).  False
// when it does not fit or cannot be read; dst then holds "".
bool GetCurrentDirectory(char* dst, std::size_t size);

// What the system knows of one file or directory.
struct FileStatus {
  int64_t size;        // bytes (0 for a directory)
  int64_t modifyTime;  // seconds since 1970 UTC
  int64_t accessTime;  // seconds since 1970 UTC
  bool isDirectory;
};

// Reads the status of the named file or directory.  False when it does
// not exist or cannot be read; *status is then all zero.
bool StatFile(const char* name, FileStatus* status);

// Sets the access and modification times (seconds since 1970 UTC).
bool SetFileTimes(const char* name, int64_t accessTime, int64_t modifyTime);

}  // namespace qv

#endif  // QV_PLATFORM_FILES_H

#include "commands/dir_command.h"

#include <cstdio>
#include <cstring>

#include "commands/file_root.h"
#include "commands/reply_buffer.h"
#include "foundation/file_time.h"
#include "foundation/scramble.h"
#include "foundation/text.h"
#include "platform/dir_search.h"
#include "platform/files.h"

namespace qv {

namespace {

// "Pwd" reads the current directory into this many bytes (1,000 characters
// and the NUL).
constexpr int kPwdSize = 1001;
// One line of a listing: a name of at most 255 characters, a size, a time
// text and the mark.
constexpr int kListLineSize = kDirEntryNameSize + 80;

// Copies text into dst (size bytes); false, with dst empty, when it does
// not fit.
bool CopyBounded(char* dst, std::size_t size, const char* text) {
  std::size_t n = std::strlen(text);
  if (n >= size) {
    dst[0] = '\0';
    return false;
  }
  std::memcpy(dst, text, n + 1);
  return true;
}

// Appends text to dst (size bytes, holding a NUL-terminated text); false,
// with dst unchanged, when the result would not fit.
bool AppendBounded(char* dst, std::size_t size, const char* text) {
  std::size_t have = std::strlen(dst);
  std::size_t n = std::strlen(text);
  if (have + n >= size) return false;
  std::memcpy(dst + have, text, n + 1);
  return true;
}

// The mark of an entry: '/' for a directory, 'a' for a file.  The
// platform's directory search tells no read-only attribute, so 'r' is not
// given; opening each file to find out could block on special files.
char EntryMark(const DirEntry& entry) { return entry.isDirectory ? '/' : 'a'; }

void Existdir(ReplyWriter& reply, const char* argument, const char* root) {
  if (DirectoryExists(argument, root) == 0)
    reply.Ok("Existdir", argument);
  else
    reply.Refuse("Existdir", "doesn't_exist", argument);
}

void Crcfile(ReplyWriter& reply, const char* argument, const char* root) {
  char resolved[kPathSize];
  if (root != nullptr && !NameStaysInside(argument)) {
    // Outside the root there is nothing to read.
    reply.Refuse("Crcfile", "doesn't_exist", argument);
    return;
  }
  if (!ResolveRequestPath(resolved, argument, root)) {
    reply.Refuse("Crcfile", "name_too_long", nullptr);
    return;
  }
  char sum[8];
  if (FileCrc(sum, argument, root) > 0)
    reply.Format("Ok Crcfile %s %s", resolved, sum);
  else
    reply.Refuse("Crcfile", "doesn't_exist", resolved);
}

void Mkdir(ReplyWriter& reply, const char* argument, const char* root) {
  char resolved[kPathSize];
  if (!ResolveRequestPath(resolved, argument, root)) {
    reply.Refuse("Mkdir", "can't_create", argument);
    return;
  }
  // A blank name is the file root itself, which a request never makes:
  // a root that is not there stays a root that refuses everything.
  const bool mayMake = root == nullptr || !IsBlank(argument);
  if (DirectoryExists(argument, root) == 0 ||
      (mayMake && MakeDirectory(resolved)))
    reply.Ok("Mkdir", argument);
  else
    reply.Refuse("Mkdir", "can't_create", argument);
}

void Pwd(ReplyWriter& reply) {
  char current[kPwdSize];
  GetCurrentDirectory(current, sizeof current);
  reply.Ok("Pwd", current);
}

}  // namespace

int32_t DirCommand(const char* text, const char* fileRoot) {
  if (text == nullptr) text = "";
  const char* argument = text + NextWordOffset(text);
  if (WordEq(text, "Ls"))
    return ListDirectory("Ls", argument, false, false, fileRoot);
  ReplyWriter reply;
  if (WordEq(text, "Existdir"))
    Existdir(reply, argument, fileRoot);
  else if (WordEq(text, "Crcfile"))
    Crcfile(reply, argument, fileRoot);
  else if (WordEq(text, "Mkdir"))
    Mkdir(reply, argument, fileRoot);
  else if (WordEq(text, "Pwd"))
    Pwd(reply);
  else
    reply.Unknown(text);
  return reply.Length();
}

bool ResolvePath(char* dst, const char* name) {
  const char* work = WorkDirectory();
  if (std::strlen(name) >= 2 && name[1] != ':' && work != nullptr) {
    int n = std::snprintf(dst, kPathSize, "%s\\%s", work, name);
    if (n < 0 || n >= kPathSize) {
      dst[0] = '\0';
      return false;
    }
    return true;
  }
  return CopyBounded(dst, kPathSize, name);
}

bool ResolveRequestPath(char* dst, const char* name, const char* fileRoot) {
  if (fileRoot == nullptr) return ResolvePath(dst, name);
  return ResolveInRoot(dst, kPathSize, fileRoot, name);
}

int32_t ListDirectory(const char* label, const char* name, bool namesOnly,
                      bool deleteMode, const char* fileRoot) {
  if (deleteMode) namesOnly = true;
  ReplyWriter reply;
  char folder[kPathSize];
  bool fits;
  if (fileRoot != nullptr) {
    fits = ResolveInRoot(folder, sizeof folder, fileRoot, name);
  } else if (IsBlank(name)) {
    const char* work = WorkDirectory();
    if (work != nullptr) {
      fits = CopyBounded(folder, sizeof folder, work);
    } else {
      char current[kCurrentDirSize];
      fits = GetCurrentDirectory(current, sizeof current) &&
             CopyBounded(folder, sizeof folder, current);
    }
  } else {
    fits = ResolvePath(folder, name);
  }
  std::size_t length = std::strlen(folder);
  if (fits && length >= 2 && folder[length - 1] != '\\')
    fits = AppendBounded(folder, sizeof folder, "\\");

  DirSearch search;
  DirEntry entry;
  if (!fits || !search.First(folder, &entry)) {
    // A name too long to resolve is named by what was sent.
    reply.Refuse(label, "can't_open", fits ? folder : name);
    return reply.Length();
  }
  if (!namesOnly) reply.Format("Ok %s %s\n", label, folder);
  do {
    if (reply.Length() >= kListingLimit) break;
    if (std::strcmp(entry.name, ".") == 0) continue;
    if (deleteMode) {
      if (entry.isDirectory) continue;
      char path[kPathSize + kDirEntryNameSize];
      std::snprintf(path, sizeof path, "%s%s", folder, entry.name);
      DeleteFile(path);
      continue;
    }
    char line[kListLineSize];
    int n;
    if (namesOnly) {
      if (entry.isDirectory) continue;
      n = std::snprintf(line, sizeof line, "%s ", entry.name);
    } else {
      char when[kTimeTextSize];
      FormatTime(when, entry.modifyTime);
      n = std::snprintf(line, sizeof line, "%s %d %s %c\n", entry.name,
                        static_cast<int32_t>(entry.size), when,
                        EntryMark(entry));
    }
    // Only whole lines go into the reply.
    if (n < 0 || n >= static_cast<int>(sizeof line) || n > reply.Room()) break;
    reply.Append(line, n);
  } while (search.Next(&entry));
  search.Close();
  return reply.Length();
}

int DirectoryExists(const char* name, const char* fileRoot) {
  char folder[kPathSize];
  if (!ResolveRequestPath(folder, name, fileRoot)) return -1;
  if (!EndsWith(folder, "\\") && !AppendBounded(folder, sizeof folder, "\\"))
    return -1;
  DirSearch search;
  DirEntry entry;
  return search.First(folder, &entry) ? 0 : -1;
}

int32_t FileCrc(char* dst, const char* name, const char* fileRoot) {
  char path[kPathSize];
  if (!ResolveRequestPath(path, name, fileRoot)) return 0;
  std::FILE* f = OpenFile(path, "rb");
  if (f == nullptr) return 0;
  static unsigned char block[kCrcBlockSize];
  uint16_t crc = 0;
  int32_t total = 0;
  for (;;) {
    std::size_t n = std::fread(block, 1, sizeof block, f);
    crc = Crc16(crc, block, n);
    total += static_cast<int32_t>(n);
    if (n < sizeof block) break;
  }
  std::fclose(f);
  std::snprintf(dst, 5, "%04X", crc);
  return total;
}

}  // namespace qv

#include "commands/file_root.h"

#include <cstdio>
#include <cstring>

#include "commands/dir_command.h"
#include "foundation/text.h"
#include "platform/files.h"

namespace qv {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool NameStaysInside(const char* name) {
  if (name == nullptr) return true;
  if (IsSeparator(name[0])) return false;
  // "X:..." names a drive (or, on this platform, a file of that name that
  // the name's owner could not tell from one); neither is inside.
  if (name[0] != '\0' && name[1] == ':') return false;
  int depth = 0;
  const char* p = name;
  while (*p != '\0') {
    const char* end = p;
    while (*end != '\0' && !IsSeparator(*end)) ++end;
    const std::size_t n = static_cast<std::size_t>(end - p);
    if (n == 2 && p[0] == '.' && p[1] == '.') {
      // Each ".." is checked where it stands: "a/../../b" climbs out on its
      // second step even though it would end at the depth of "b".
      if (--depth < 0) return false;
    } else if (n != 0 && !(n == 1 && p[0] == '.')) {
      ++depth;
    }
    p = *end != '\0' ? end + 1 : end;
  }
  return true;
}

bool ResolveInRoot(char* dst, std::size_t size, const char* root,
                   const char* name) {
  if (size == 0) return false;
  dst[0] = '\0';
  if (root == nullptr || !NameStaysInside(name)) return false;
  const int n = IsBlank(name) ? std::snprintf(dst, size, "%s", root)
                              : std::snprintf(dst, size, "%s\\%s", root, name);
  if (n < 0 || static_cast<std::size_t>(n) >= size) {
    dst[0] = '\0';
    return false;
  }
  return true;
}

bool MakeFileRoot(const char* folder, std::string* root) {
  if (folder == nullptr || folder[0] == '\0') return false;
  FileStatus status{};
  if (!StatFile(folder, &status) || !status.isDirectory) return false;
  std::string made;
  if (!IsSeparator(folder[0])) {
    char current[kCurrentDirSize];
    if (!GetCurrentDirectory(current, sizeof current)) return false;
    made = current;
    made += '\\';
  }
  made += folder;
  while (made.size() > 1 && IsSeparator(made.back())) made.pop_back();
  // Room for a separator and a name of a few characters behind it.
  if (made.size() + 2 >= static_cast<std::size_t>(kPathSize)) return false;
  *root = made;
  return true;
}

}  // namespace qv

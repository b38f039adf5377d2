#include "tools/qvctl/serve_nothing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "qvnode.h"

namespace qvctl {

namespace {

// The places a private folder may go, in order of preference.
std::vector<std::string> Places() {
  std::vector<std::string> places;
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') places.push_back(value);
  }
  places.push_back("/tmp");
  return places;
}

}  // namespace

bool ServeNothing::Set(std::string* error) {
  if (!folder_.empty()) return true;
  std::string reason = "no folder to make";
  for (const std::string& place : Places()) {
    std::string pattern = place + "/qvctl-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      reason = place + ": " + std::strerror(errno);
      continue;
    }
    folder_ = pattern;
    break;
  }
  if (folder_.empty()) {
    *error = "cannot make the empty folder it serves from (" + reason + ")";
    return false;
  }
  // The root is a folder inside the private one that is removed as soon
  // as the library has taken it: every name resolves to nothing, and a
  // request to write finds no folder to write in, whoever runs qvctl.  The
  // private folder is left read and search only, so that nobody but the
  // system's administrator could make the root again.
  const std::string root = folder_ + "/root";
  const bool confined = mkdir(root.c_str(), S_IRWXU) == 0 &&
                        QVSetFileRoot(root.c_str()) &&
                        rmdir(root.c_str()) == 0 &&
                        chmod(folder_.c_str(), S_IRUSR | S_IXUSR) == 0;
  if (!confined) {
    *error = "cannot confine the library to " + root;
    Remove();
    return false;
  }
  QVAllowSystem(0);
  return true;
}

void ServeNothing::Remove() {
  if (folder_.empty()) return;
  // The root stays set: a request that still comes in meets a folder that
  // is no longer there and is refused.
  chmod(folder_.c_str(), S_IRWXU);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
  folder_.clear();
}

}  // namespace qvctl

#include "programs/program_files.h"

#include <cctype>

namespace qv {

ProgramFiles DeriveProgramFiles(const char* programPath) {
  std::string path = programPath ? programPath : "";
  // Drop what precedes the first letter (a drive-less "./" or "..\" start).
  // An absolute path on this system begins with '/', which must stay or the
  // names would become relative to the current directory.
  std::size_t start = 0;
  if (path.empty() || path[0] != '/') {
    while (start < path.size() &&
           !std::isalpha(static_cast<unsigned char>(path[start])))
      ++start;
  }
  std::string base = path.substr(start);

  ProgramFiles files;
  std::string cut = base.substr(0, base.find('.'));
  files.registryFile = cut + ".xml";
  files.settingsFile = cut + ".ini";
  std::size_t slash = base.find_last_of("\\/");
  if (slash != std::string::npos) {
    files.workDir = base.substr(0, slash);
    // "/netsrv" lives in the root: keep "/" rather than no directory.
    if (files.workDir.empty()) files.workDir = "/";
  }
  return files;
}

std::string WorkSubdirectory(const std::string& workDir, const char* name) {
  if (workDir.empty()) return name;
  return workDir + "\\" + name;
}

}  // namespace qv

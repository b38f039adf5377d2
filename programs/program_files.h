// The names of the server program's files, derived from the program's own
// path: the registry, the settings file and the default work directory.
// Pure; used by ServerMain and tests.
#ifndef QV_PROGRAMS_PROGRAM_FILES_H
#define QV_PROGRAMS_PROGRAM_FILES_H

#include <string>

namespace qv {

struct ProgramFiles {
  std::string registryFile;  // base path cut at its first '.', + ".xml"
  std::string settingsFile;  // the same cut path + ".ini"
  std::string workDir;       // base path up to its last '\' or '/'; empty:
                             // none (the path has neither)
};

// Derives the names from the program's path (argv[0]).  The base path is
// the path without its leading characters that are not letters, except that
// a path beginning with '/' is kept whole.  A null path reads as empty.
// Example: "/tmp/qvAB12/netsrv" gives "/tmp/qvAB12/netsrv.xml",
// "/tmp/qvAB12/netsrv.ini" and "/tmp/qvAB12".
ProgramFiles DeriveProgramFiles(const char* programPath);

// The directory the cfgserver makes under the work directory: the work
// directory, a backslash and `name`, or `name` alone without one.  The
// backslash becomes '/' where the name reaches the system.
std::string WorkSubdirectory(const std::string& workDir, const char* name);

}  // namespace qv

#endif  // QV_PROGRAMS_PROGRAM_FILES_H

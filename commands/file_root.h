// The confinement of the names that requests from outside give to a file
// root: relative names resolve inside it, and absolute names, names with a
// drive and any ".." that would climb out of it are refused.  Used by the
// file system commands, the file transfer and the "sys" commands that take
// names, and by the two roles when they set a root.  Stateless.
#ifndef QV_COMMANDS_FILE_ROOT_H
#define QV_COMMANDS_FILE_ROOT_H

#include <cstddef>
#include <string>

namespace qv {

// True when `name` is relative ('/' and '\' both separate its steps, and
// it has no drive "X:") and no ".." among its steps leads above the folder
// it starts from.  An empty name stays inside.  The test is on the name
// alone: a link inside the folder that points out of it is followed.
bool NameStaysInside(const char* name);

// Writes into dst (`size` bytes) the root, a backslash and the name, or the
// root alone for a blank name.  Returns false, with dst empty, when the
// name does not stay inside (NameStaysInside) or the result does not fit.
bool ResolveInRoot(char* dst, std::size_t size, const char* root,
                   const char* name);

// Makes the root of `folder`: it must name an existing directory; a
// relative name is taken in the current directory, and separators at its
// end are dropped, so that the root names the same folder whatever the
// process's current directory becomes.  Returns false, *root untouched,
// when the folder is no directory or its name does not fit a path.
bool MakeFileRoot(const char* folder, std::string* root);

}  // namespace qv

#endif  // QV_COMMANDS_FILE_ROOT_H

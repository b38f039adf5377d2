#include "platform/command.h"

#include <sys/wait.h>

#include <cstdlib>

namespace qv {

int RunCommand(const char* commandLine) {
  if (commandLine == nullptr || *commandLine == 0) return -1;
  // system() runs the line through /bin/sh -c and waits for it.
  int status = std::system(commandLine);
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace qv

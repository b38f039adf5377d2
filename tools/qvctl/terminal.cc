// The one question qvctl asks the operating system directly: whether its
// progress goes to a terminal.
#include <unistd.h>

#include <cstdio>

#include "tools/qvctl/commands.h"

namespace qvctl {

bool ErrorIsTerminal() { return isatty(fileno(stderr)) == 1; }

}  // namespace qvctl

// Temporary entry until the server program is written.
#include <cstdio>

namespace qv {
int ServerMain(int, char**) {
  std::fputs("netsrv: not built yet\n", stderr);
  return 1;
}
}  // namespace qv

// The exported entry of the server program.  The work is done by
// qv::ServerMain so that tests can call it without this symbol.
#define QV_DECLARE_MAIN
#include "qvnode.h"

namespace qv {
int ServerMain(int argc, char** argv);
}

extern "C" QV_EXPORT int main(int argc, char** argv) {
  return qv::ServerMain(argc, argv);
}

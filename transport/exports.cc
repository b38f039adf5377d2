// The exported helpers of the transport folder.
#include "qvnode.h"
#include "transport/sockets.h"

extern "C" QV_EXPORT void Sockets_Close(void) {
  try {
    qv::CloseSockets();
  } catch (...) {
  }
}

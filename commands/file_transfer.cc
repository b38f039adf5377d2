#include "commands/file_transfer.h"

namespace qv {

// The transfer itself is not built yet: frames are dropped.
void FileTransferMessage(LinkOwner&, QVMsg*, int) {}

void FileTransferMessage(Abonent&, QVMsg*) {}

void ExpireTransfers() {}

void TransferSecond() {
  // One counter for node and netserver: every tenth new second.
  static int calls = 0;
  if (++calls >= 10) {
    calls = 0;
    ExpireTransfers();
  }
}

}  // namespace qv

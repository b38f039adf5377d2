#include "node/server_slot.h"

#include <cstring>
#include <new>

namespace qv {

namespace {

// The slots live as long as the process: the poll thread may still tick
// while the program exits, so they are never destroyed.
ServerSlot* MakeSlots() {
  ServerSlot* slots = new ServerSlot[kServerSlotCount]();
  for (int i = 0; i < kServerSlotCount; ++i) {
    slots[i].retryCounter = kRetryCounterStart;
  }
  return slots;
}

}  // namespace

ServerSlot* const ServerSlots = MakeSlots();

ServerSlot* SlotByNumber(int n) {
  if (n < 1 || n > kServerSlotCount) return nullptr;
  return &ServerSlots[n - 1];
}

bool SlotConnected(const ServerSlot* slot) {
  return slot != nullptr && slot->link.IsOpen();
}

void ResetSlot(ServerSlot* slot) {
  slot->outQueue.Clear();
  slot->dtls.reset();
  slot->secure = false;
  slot->link.Close();
  Socket socket = slot->link.socket;
  // A closed link keeps counters and the template; make it fresh again, but
  // keep the socket, which stays the slot's for the life of the process.
  slot->link.~Link();
  new (&slot->link) Link();
  slot->link.socket = socket;
  std::memset(slot->linkKey, 0, sizeof slot->linkKey);
  slot->serverName[0] = 0;
  slot->password[0] = 0;
  slot->maskText[0] = 0;
  slot->serverVersion[0] = 0;
  std::memset(&slot->addressList, 0, sizeof slot->addressList);
  slot->retryCounter = kRetryCounterStart;
  slot->loginTime = 0;
  slot->serverNumber = 0;
  slot->serverTime = 0;
  slot->switchState = 0;
  slot->stationSum = 0;
  slot->listSum = 0;
  slot->checksumText[0] = 0;
  slot->nameText[0] = 0;
  slot->whoList[0] = 0;
  slot->addressText[0] = 0;
}

}  // namespace qv

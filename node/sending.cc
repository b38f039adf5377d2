#include "node/sending.h"

#include <cstring>

#include "foundation/failure.h"
#include "foundation/text.h"
#include "message/control_message.h"
#include "message/tcontainer.h"
#include "node/node_lifecycle.h"
#include "node/node_state.h"
#include "node/remote_sender.h"
#include "platform/thread.h"
#include "transport/link.h"

namespace qv {

namespace {

// How a destination is routed by name.
enum class Mode { kName = 0, kListSum = 1, kStationSum = 2 };

// Sets onceDoubling back to 0 however the send ends.
class OnceDoublingReset {
 public:
  ~OnceDoublingReset() { Node().onceDoubling = 0; }
};

bool Usable(const ServerSlot* slot) {
  return slot->switchState >= 1 && SlotConnected(slot);
}

// The first switched-on, connected slot whose serverName is `name` exactly.
ServerSlot* SlotByServerName(const char* name) {
  for (int n = 1; n <= kServerSlotCount; ++n) {
    ServerSlot* slot = SlotByNumber(n);
    if (Usable(slot) && std::strcmp(slot->serverName, name) == 0) return slot;
  }
  return nullptr;
}

// True when `frames` more frames of `bytes` in all stay within the bound
// of the slot's outQueue.
bool Room(const ServerSlot* slot, int frames, int64_t bytes) {
  const NodeState& node = Node();
  const TContainerList& q = slot->outQueue;
  return (node.queueFrameLimit <= 0 ||
          q.count + static_cast<int64_t>(frames) <= node.queueFrameLimit) &&
         (node.queueByteLimit <= 0 || q.bytes + bytes <= node.queueByteLimit);
}

// Appends the block to the slot's outQueue when it has room; the first slot
// chosen takes the block itself, every further one a copy.  A full slot is
// passed over and noted in `full`.
void Append(ServerSlot* slot, TContainer* block, int* chosen, bool* full) {
  if (!Room(slot, 1, MemoryOf(*block))) {
    *full = true;
    return;
  }
  slot->outQueue.Put(*chosen == 0 ? block : TContainer::Clone(*block));
  ++*chosen;
}

// Ends a send that found no room: the block is freed, and the refusal is
// counted when a full queue was the reason.
bool Chosen(TContainer* block, int chosen, bool full) {
  if (chosen > 0) return true;
  TContainer::Free(block);
  if (full) ++Node().sendsRefused;
  return false;
}

bool RouteByName(TContainer* block, const char* name, int32_t doubling) {
  int chosen = 0;
  bool full = false;
  for (int n = 1; n <= kServerSlotCount && chosen < doubling; ++n) {
    ServerSlot* slot = SlotByNumber(n);
    if (Usable(slot) && FindInList(slot->whoList, name) != nullptr)
      Append(slot, block, &chosen, &full);
  }
  return Chosen(block, chosen, full);
}

bool Broadcast(TContainer* block, Mode mode) {
  int chosen = 0;
  bool full = false;
  uint32_t last = 0;
  for (int n = 1; n <= kServerSlotCount; ++n) {
    ServerSlot* slot = SlotByNumber(n);
    if (!Usable(slot)) continue;
    uint32_t sum = mode == Mode::kStationSum ? slot->stationSum : slot->listSum;
    if (sum == last) continue;
    // A full slot did not carry it: the next one of the same sum may.
    const int before = chosen;
    Append(slot, block, &chosen, &full);
    if (chosen > before) last = sum;
  }
  return Chosen(block, chosen, full);
}

Mode ModeOf(const char* name) {
  std::size_t n = std::strlen(name);
  if (name[0] == '*') return Mode::kStationSum;
  if (n > 0 && name[n - 1] == '*') return Mode::kListSum;
  return Mode::kName;
}

int32_t Doubling() {
  const NodeState& node = Node();
  return node.onceDoubling > node.defaultDoubling ? node.onceDoubling
                                                  : node.defaultDoubling;
}

// One frame of a message sent by name (never split), or null when its head
// cannot be built or its datagram would be longer than a receiver takes.
TContainer* BuildWholeFrame(const char* name, const char* type,
                            const char* author, const void* data, int length) {
  NodeState& node = Node();
  uint32_t seq = NextMessageNumber();
  TContainer* block =
      BuildFrameBlock(0, seq, name, node.nodeName, type, author, data, length);
  if (block == nullptr) return nullptr;
  if (block->used > kMaxDatagram) {
    TContainer::Free(block);
    return nullptr;
  }
  return block;
}

bool ValidMessage(const char* type, const void* data, int length) {
  return length > 0 && data != nullptr && type != nullptr && type[0] != 0;
}

}  // namespace

bool SlotSend(ServerSlot* slot, const char* destination, const char* type,
              const void* data, int length) {
  if (slot == nullptr || destination == nullptr || length < 0 ||
      (length > 0 && data == nullptr))
    return false;
  std::size_t n = std::strlen(destination);
  if (n > 0 && destination[n - 1] == ':') {
    if (std::strncmp(destination, slot->serverName, n - 1) != 0) return false;
    destination = kNetName;
  }
  const char* source = Node().nodeName;
  const char* bytes = static_cast<const char*>(data);
  {
    // Every piece must find room, or none is queued.
    const int pieces =
        length <= kPieceSize ? 1 : (length + kPieceSize - 1) / kPieceSize;
    const int64_t memory =
        static_cast<int64_t>(pieces) * TContainer::PoolBlockBytes() + length;
    if (!Room(slot, pieces, memory)) {
      ++Node().sendsRefused;
      return false;
    }
  }
  return PutSplitMsg(slot->outQueue, NextMessageNumber, destination, source,
                     type, bytes, length);
}

bool SendMsg(const char* destination, const char* type, const char* author,
             const void* data, int length) {
  PollWakeGuard wake;
  NodeLockGuard locked;
  OnceDoublingReset reset;
  if (!ValidMessage(type, data, length) || destination == nullptr) return false;
  char server[kServerPartSize] = "";
  const char* name = destination;
  if (const char* colon = std::strchr(destination, ':')) {
    std::size_t n = static_cast<std::size_t>(colon - destination);
    // A server name of 64 or more characters names no server.
    if (n >= sizeof server) return false;
    std::memcpy(server, destination, n);
    server[n] = 0;
    name = colon + 1;
    if (name[0] == 0) {
      ServerSlot* slot = SlotByServerName(server);
      return slot != nullptr && SlotSend(slot, kNetName, type, data, length);
    }
  } else if (name[0] == 0) {
    return false;
  }
  bool withServer = name != destination;
  Mode mode = ModeOf(name);
  char cut[kAuthorSize] = "";
  if (author != nullptr && author[0] != 0) {
    std::size_t n = 0;
    while (n + 1 < sizeof cut && IsWordChar(author[n])) {
      cut[n] = author[n];
      ++n;
    }
    cut[n] = 0;
  }
  TContainer* block = BuildWholeFrame(name, type, cut, data, length);
  if (block == nullptr) return false;
  if (withServer) {
    ServerSlot* slot = SlotByServerName(server);
    bool full = false;
    int chosen = 0;
    if (slot != nullptr && FindInList(slot->whoList, name) != nullptr)
      Append(slot, block, &chosen, &full);
    return Chosen(block, chosen, full);
  }
  if (mode == Mode::kName) return RouteByName(block, name, Doubling());
  return Broadcast(block, mode);
}

bool SendUdp(const char* destination, const char* type, const void* data,
             int length) {
  PollWakeGuard wake;
  NodeLockGuard locked;
  OnceDoublingReset reset;
  if (!ValidMessage(type, data, length) || destination == nullptr ||
      destination[0] == 0)
    return false;
  TContainer* block = BuildWholeFrame(destination, type, nullptr, data, length);
  if (block == nullptr) return false;
  block->mark = kUrgentMark;
  Mode mode = ModeOf(destination);
  if (mode == Mode::kName) return RouteByName(block, destination, Doubling());
  return Broadcast(block, mode);
}

bool SendToNServer(int number, const void* data, int length) {
  PollWakeGuard wake;
  NodeLockGuard locked;
  ServerSlot* slot = SlotByNumber(number);
  if (slot == nullptr || !SlotConnected(slot)) return false;
  return SlotSend(slot, kNetName, kSysType, data, length);
}

bool SendToServers(const void* data, int length) {
  PollWakeGuard wake;
  NodeLockGuard locked;
  for (int n = 1; n <= kServerSlotCount; ++n) {
    ServerSlot* slot = SlotByNumber(n);
    if (SlotConnected(slot)) SlotSend(slot, kNetName, kSysType, data, length);
  }
  return true;
}

QVMsg* MsgReceive() {
  NodeLockGuard locked;
  NodeState& node = Node();
  // With nothing waiting the message handed out last stays valid.
  if (node.receiveQueue.First() == nullptr) return nullptr;
  if (node.heldMessage != nullptr) {
    FreeRebuiltData(&node.heldMessage->view);
    TContainer::Free(node.heldMessage);
    node.heldMessage = nullptr;
  }
  node.heldMessage = node.receiveQueue.Get();
  return node.heldMessage != nullptr ? &node.heldMessage->view : nullptr;
}

bool Flush(int milliseconds) {
  constexpr int kStepMs = 10;
  WakePollThread();
  for (int waited = 0;; waited += kStepMs) {
    bool idle = true;
    {
      NodeLockGuard locked;
      for (int n = 1; n <= kServerSlotCount; ++n) {
        const ServerSlot* slot = SlotByNumber(n);
        if (!SlotConnected(slot)) continue;
        if (slot->outQueue.First() != nullptr || slot->link.unacked != 0)
          idle = false;
      }
    }
    if (idle) return true;
    if (waited >= milliseconds) return false;
    SleepMs(kStepMs);
  }
}

}  // namespace qv

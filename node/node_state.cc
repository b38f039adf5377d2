#include "node/node_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/failure.h"
#include "foundation/logger.h"
#include "node/remote_sender.h"
#include "node/server_slot.h"
#include "platform/lock.h"

namespace qv {

namespace {

// Each wait for the node's lock lasts at most this long (83 min 20 s).
constexpr int64_t kNodeLockWaitMs = 5000000;

// The values before any call.
void Initialise(NodeState& node) {
  node.initialized = false;
  node.running = false;
  node.stopRequest = false;
  node.hostedMode = false;
  node.startTime = 0;
  node.now = 0;
  node.lastTick = 0;
  node.hostId = 0;
  node.messageNumber = 0;
  node.login[0] = 0;
  node.nodeName[0] = 0;
  node.pollThreadStarted = false;
  node.connectedMask = 0;
  node.handler = nullptr;
  node.handlerMask = kInitialHandlerMask;
  node.defaultDoubling = 1;
  node.onceDoubling = 0;
  node.nodeRights = 0;
  node.timeServerSlot = 0;
  node.receiveQueue = TContainerList();
  node.lastSocket = 0;
  node.remoteSenders = nullptr;
  node.newcomers[0] = 0;
  node.heldMessage = nullptr;
  node.queueFrameLimit = kDefaultSlotQueueFrames;
  node.queueByteLimit = kDefaultSlotQueueBytes;
  node.sendsRefused = 0;
  node.fileRoot[0] = 0;
  node.allowSystem = true;
}

NodeState* MakeNode() {
  NodeState* node = new NodeState;
  Initialise(*node);
  return node;
}

// Never destroyed: the poll thread may tick while the program exits.
RecursiveTimedLock& TheLock() {
  static RecursiveTimedLock* lock = new RecursiveTimedLock;
  return *lock;
}

}  // namespace

NodeState& Node() {
  static NodeState* node = MakeNode();
  return *node;
}

void NodeStateReset() {
  NodeLockGuard locked;
  NodeState& node = Node();
  node.receiveQueue.Clear();
  if (node.heldMessage != nullptr) {
    FreeRebuiltData(&node.heldMessage->view);
    TContainer::Free(node.heldMessage);
  }
  FreeAllSenders();
  for (int n = 1; n <= kServerSlotCount; ++n) ResetSlot(SlotByNumber(n));
  // The poll thread, once started, keeps ticking; a later NodeInit must not
  // start a second one.
  bool pollThread = node.pollThreadStarted;
  bool hosted = node.hostedMode;
  Initialise(node);
  node.pollThreadStarted = pollThread;
  node.hostedMode = hosted;
}

void NodeLock() {
  if (!TheLock().Lock(kNodeLockWaitMs)) throw Failure("NodeLock timeout");
}

void NodeUnlock() { TheLock().Unlock(); }

void NodeRelock() {
  while (!TheLock().Lock(kNodeLockWaitMs)) {
    Logger::Log(kLogError, "NodeLock timeout");
  }
}

uint32_t NextMessageNumber() { return ++Node().messageNumber; }

}  // namespace qv

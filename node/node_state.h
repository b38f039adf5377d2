// The node's process-wide state: identity, counters, the application's
// handler and its mask, doubling counts, rights, the queue of received
// messages and the duplicate filter.  One record, NodeState, reached through
// Node().  Used by every file of node/ and by the commands and programs that
// act as a node.  Fields that the poll thread and application threads share
// are read and written under NodeLock, except the three flags that are
// single atomic words (running, stopRequest, connectedMask).
#ifndef QV_NODE_NODE_STATE_H
#define QV_NODE_NODE_STATE_H

#include <atomic>
#include <cstdint>

#include "commands/dir_command.h"
#include "foundation/logger.h"
#include "foundation/wire.h"
#include "message/tcontainer.h"
#include "qvnode.h"

namespace qv {

struct RemoteSender;

// A login is at most 31 characters (the same bound as a registry login).
constexpr int kLoginSize = 32;
// The node's full name as the server states it: at most 39 characters.
constexpr int kNodeNameSize = 40;
// The names last handed to the handler with kind 8: as long as the longest
// "attached" text a server may send (a split message of 30 pieces).
constexpr int kNewcomersSize = kMaxSplitBytes + 1;
// The bound of each server slot's outgoing queue unless the settings give
// one; a send finds no room on a slot whose queue would pass it.
constexpr int32_t kDefaultSlotQueueFrames = 20000;
constexpr int64_t kDefaultSlotQueueBytes = 16 * 1024 * 1024;
// Handler kind 5 (messages) is enabled by this bit of handlerMask.
constexpr uint32_t kMessageKindBit = 32;
// handlerMask before any QVHandlerDisable.
constexpr uint32_t kInitialHandlerMask = 0x0FFFFFFF;

struct NodeState {
  bool initialized;               // NodeInit has run
  std::atomic<bool> running;      // between QVStart and QVStop
  std::atomic<bool> stopRequest;  // set by QVStop; the next tick closes
  bool hostedMode;                // no poll thread; the host runs NodeTick
  int64_t startTime;              // time of NodeInit ("boottime")
  int64_t now;                    // the current time, set before each tick
  int64_t lastTick;               // `now` at the end of the previous tick
  uint32_t hostId;                // sent with "hostid"; QVClientIdent/random
  uint32_t messageNumber;         // seq of the last frame built
  char login[kLoginSize];         // QVAssignLogin's text
  char nodeName[kNodeNameSize];   // source of our frames: "-", then "youre"
  bool pollThreadStarted;         // PollThread runs (never in hosted mode)
  std::atomic<uint32_t> connectedMask;  // bit i: slot i+1 on and link open
  QVHandler handler;                    // the application's handler, or null
  uint32_t handlerMask;                 // bit 5 (32) enables kind 5
  int32_t defaultDoubling;         // servers a message by name goes through
  int32_t onceDoubling;            // doubling for the next send only
  int32_t nodeRights;              // rights from the last "name"/"masks"
  int32_t timeServerSlot;          // slot of the time server, 0 = none
  TContainerList receiveQueue;     // messages waiting for QVMsgReceive
  int lastSocket;                  // socket of the last QVAssignServer
  RemoteSender* remoteSenders;     // duplicate filter, in order of creation
  char newcomers[kNewcomersSize];  // names last given with kind 8
  TContainer* heldMessage;         // the block QVMsgReceive last returned
  int32_t queueFrameLimit;         // bound of a slot's outQueue; 0: none
  int64_t queueByteLimit;          // the same in bytes (MemoryOf); 0: none
  int64_t sendsRefused;            // sends that found no room on any slot
  char fileRoot[kPathSize];  // QVSetFileRoot's folder, made absolute: names
                             // from outside resolve inside it; "" = none
  bool allowSystem;          // QVAllowSystem: false refuses "system" (and
                             // the clock setting) from outside
};

// The one NodeState of the process.
NodeState& Node();

// Sets every field to its value before any call (see the table in
// node_state.cc) and frees what the state owns: the received queue, the held
// message and the RemoteSender records.  For tests; the poll thread, once
// started, keeps running (its ticks are idle while not running), and hosted
// mode stays as it was set.
void NodeStateReset();

// The node's lock: recursive, each wait lasts at most 5,000,000 ms.  A wait
// that runs out raises Failure("NodeLock timeout").  Every NodeLock is
// matched by one NodeUnlock on the same thread.
void NodeLock();
void NodeUnlock();

// Holds NodeLock for a scope.
class NodeLockGuard {
 public:
  NodeLockGuard() { NodeLock(); }
  ~NodeLockGuard() { NodeUnlock(); }
  NodeLockGuard(const NodeLockGuard&) = delete;
  NodeLockGuard& operator=(const NodeLockGuard&) = delete;
};

// Takes NodeLock again after a handler call, waiting as long as it takes:
// the caller held it before and goes on as if it had never let it go.
void NodeRelock();

// Releases NodeLock for a scope (around a handler call) and takes it again.
class NodeUnlockGuard {
 public:
  NodeUnlockGuard() { NodeUnlock(); }
  ~NodeUnlockGuard() { NodeRelock(); }
  NodeUnlockGuard(const NodeUnlockGuard&) = delete;
  NodeUnlockGuard& operator=(const NodeUnlockGuard&) = delete;
};

// messageNumber + 1, which it also stores.  Under NodeLock.
uint32_t NextMessageNumber();

}  // namespace qv

#endif  // QV_NODE_NODE_STATE_H

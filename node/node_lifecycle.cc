#include "node/node_lifecycle.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "commands/file_root.h"
#include "commands/file_transfer.h"
#include "commands/transfer_table.h"
#include "foundation/bounded_copy.h"
#include "foundation/failure.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "foundation/wire.h"
#include "message/control_message.h"
#include "node/node_state.h"
#include "node/secure_channel.h"
#include "node/server_slot.h"
#include "node/slot_session.h"
#include "platform/random.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "platform/udp.h"
#include "platform/wake_signal.h"
#include "transport/sockets.h"

namespace qv {

const char kNodeVersion[] = "0.47 Oct 14 2013 15:09:26";

int StopSleepMs = 500;

namespace {

// The poll thread's longest wait while any server is connected, and
// otherwise; a wait ends earlier when there is work.
constexpr int kBusyPollMs = 10;
constexpr int kIdlePollMs = 500;
std::atomic<int> busyPollMs{kBusyPollMs};
std::atomic<int> idlePollMs{kIdlePollMs};
std::atomic<uint64_t> passCount{0};
// The earliest repair time of the slots' links, as the last pass found it
// (LinkMonotonicMicros; 0 for none).
std::atomic<int64_t> nextRepair{0};
// The port of a server whose address text names none.

// How long QVStop waits at most beyond its sleep for the poll thread to
// carry out the stop.  The stop wakes the thread, but it may be in the
// middle of a pass (a handler call) when the stop comes.
constexpr int kStopExtraWaitMs = 1000;

// A port (host order) in network order, as the link keeps it.
uint16_t NetworkOrder(uint16_t port) {
  unsigned char bytes[2] = {static_cast<unsigned char>(port >> 8),
                            static_cast<unsigned char>(port)};
  uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

uint32_t TwoDraws() {
  uint32_t r1 = static_cast<uint32_t>(RandomValue());
  uint32_t r2 = static_cast<uint32_t>(RandomValue());
  return r1 ^ (r2 << 16);
}

// The signal the senders raise.  Made on first use and never destroyed: a
// detached poll thread may still wait on it while the process ends.
WakeSignal& NodeWake() {
  static WakeSignal* wake = new WakeSignal;
  return *wake;
}

// The sockets the next pass reads: those of switched-on slots whose link is
// open or waits for the admission.  A closed slot's socket is left out, as
// datagrams that reach it wait there unread until the next login and would
// otherwise end every wait at once.  Under NodeLock.
int ServicedSockets(UdpSocket* sockets, int capacity) {
  int count = 0;
  for (int n = 1; n <= kServerSlotCount && count < capacity; ++n) {
    const ServerSlot* slot = SlotByNumber(n);
    if (slot->switchState < 1 || slot->link.socket <= 0) continue;
    if (!slot->link.IsOpen() && !slot->link.IsConnecting()) continue;
    sockets[count++] = slot->link.socket;
  }
  return count;
}

void PollThread(void*) {
  NodeState& node = Node();
  for (;;) {
    WaitForNodeWork(
        nullptr, 0,
        NodeWaitMs(node.connectedMask.load() != 0 ? busyPollMs.load()
                                                  : idlePollMs.load()));
    {
      // `now` is shared with the senders and queries; set it under the lock.
      try {
        NodeLockGuard locked;
        node.now = CurrentTime();
        SetProcessNow(node.now);
      } catch (...) {
        continue;
      }
    }
    NodeTick();
  }
}

void TickPass() {
  NodeState& node = Node();
  // The thread wakes for every datagram and every send, so passes come at
  // any rate: everything counted in seconds (the link's Tick, the login
  // rhythm, the transfers' second) hangs on the change of the second, never
  // on the number of passes.
  bool newSecond = node.now != node.lastTick;
  passCount.fetch_add(1);
  uint32_t mask = 0;
  int64_t next = 0;
  for (int n = 1; n <= kServerSlotCount; ++n) {
    ServerSlot* slot = SlotByNumber(n);
    if (slot->switchState < 1) continue;
    if (SlotConnected(slot)) mask |= 1u << (n - 1);
    SlotService(slot, newSecond);
    const int64_t due = slot->link.NextRepairTime();
    if (due != 0 && (next == 0 || due < next)) next = due;
  }
  node.connectedMask = mask;
  nextRepair = next;
  if (newSecond) {
    TransferSecond();
  }
  node.lastTick = node.now;
}

}  // namespace

void SetHostedMode(bool hosted) { Node().hostedMode = hosted; }

void WakePollThread() { NodeWake().Raise(); }

void WaitForNodeWork(const UdpSocket* extra, int extraCount, int longestMs) {
  WakeSignal& wake = NodeWake();
  UdpSocket sockets[kMaxExtraWaitSockets + kServerSlotCount];
  int count = 0;
  for (int i = 0; i < extraCount && i < kMaxExtraWaitSockets; ++i)
    sockets[count++] = extra[i];
  try {
    NodeLockGuard locked;
    count += ServicedSockets(sockets + count, kServerSlotCount);
  } catch (...) {
    // Without the lock the slots stay out of this wait; the time-out still
    // brings the next pass.
  }
  bool woken = false;
  if (UdpWaitReadable(sockets, count, &wake, longestMs, nullptr, &woken) < 0 &&
      UdpWaitReadable(nullptr, 0, &wake, longestMs, nullptr, &woken) < 0) {
    // A socket was closed since the list was read (the next pass reads a
    // new list), and even the signal alone cannot be waited on: pace the
    // loop as a blind sleep would rather than spin.
    SleepMs(longestMs);
    woken = true;
  }
  if (woken) wake.Drain();
}

void SetPollWaitsForTest(int busyMs, int idleMs) {
  busyPollMs = busyMs > 0 ? busyMs : kBusyPollMs;
  idlePollMs = idleMs > 0 ? idleMs : kIdlePollMs;
}

int NodeWaitMs(int longestMs) {
  return LinkWaitMs(nextRepair.load(), longestMs);
}

uint64_t NodePassCount() { return passCount.load(); }

void NodeInit() {
  NodeState& node = Node();
  if (node.initialized) return;
  node.startTime = CurrentTime();
  SeedRandom(static_cast<uint32_t>(node.startTime));
  if (node.hostId == 0) node.hostId = TwoDraws();
  node.messageNumber = TwoDraws();
  SetTransferSerial(static_cast<uint32_t>(RandomValue()));
  node.login[0] = 0;
  if (!node.hostedMode && !node.pollThreadStarted) {
    node.pollThreadStarted = true;
    StartThread(PollThread, nullptr);
  }
  node.initialized = true;
}

void NodeTick() {
  NodeState& node = Node();
  try {
    if (node.stopRequest) {
      // CloseAllSlots takes the lock itself; taking it here as well would
      // keep it held through the handler calls of the close.
      CloseAllSlots();
      node.stopRequest = false;
    }
    if (!node.running) return;
    NodeLockGuard locked;
    try {
      TickPass();
    } catch (const Failure& failure) {
      Logger::Log(kLogError, "%s", failure.what());
    } catch (const std::exception& failure) {
      Logger::Log(kLogError, "%s", failure.what());
    } catch (...) {
      Logger::Log(kLogError, "Unknown exeption");
    }
  } catch (const Failure& failure) {
    // The lock itself could not be had, or the close failed.
    Logger::Log(kLogError, "%s", failure.what());
  } catch (...) {
    Logger::Log(kLogError, "Unknown exeption");
  }
}

void NodeTickAt(int64_t now) {
  {
    NodeLockGuard locked;
    Node().now = now;
    SetProcessNow(now);
  }
  NodeTick();
}

void CloseAllSlots() {
  NodeLockGuard locked;
  for (int n = 1; n <= kServerSlotCount; ++n) {
    ServerSlot* slot = SlotByNumber(n);
    if (SlotConnected(slot)) SlotClose(slot, true);
    slot->retryCounter = kRetryCounterStart;
  }
}

void StartNode() {
  NodeInit();
  Node().running = true;
  WakePollThread();
}

void StopNode() {
  NodeState& node = Node();
  node.stopRequest = true;
  node.running = false;
  {
    NodeLockGuard locked;
    node.nodeRights = 0;
  }
  // The poll thread closes the sessions on its next tick, which the wake
  // brings at once; wait for it, but no longer than the sleep (and a little
  // more when a thread is there to do it).
  WakePollThread();
  int limit = StopSleepMs;
  if (node.pollThreadStarted) limit += kStopExtraWaitMs;
  for (int waited = 0; waited < limit && node.stopRequest;
       waited += kBusyPollMs)
    SleepMs(kBusyPollMs);
}

bool AssignLogin(const char* login) {
  NodeState& node = Node();
  NodeInit();
  node.login[0] = 0;
  if (login == nullptr || static_cast<unsigned char>(login[0]) < 'A') {
    Logger::Log(kLogError, "?No login given! ...");
    return false;
  }
  CopyText(node.login, sizeof node.login, login);
  std::strcpy(node.nodeName, "-");
  return true;
}

bool SetFileRoot(const char* folder) {
  std::string root;
  if (folder != nullptr && folder[0] != 0 && !MakeFileRoot(folder, &root))
    return false;
  NodeLockGuard locked;
  CopyText(Node().fileRoot, sizeof Node().fileRoot, root.c_str());
  return true;
}

bool AllowSystem(bool on) {
  NodeLockGuard locked;
  const bool before = Node().allowSystem;
  Node().allowSystem = on;
  return before;
}

bool AssignServer(int number, const char* address, const char* password) {
  if (address == nullptr || address[0] == 0) return false;
  // "dtls:HOST:PORT": the same server address, reached through the secure
  // channel.
  const char* secureRest = AfterSecurePrefix(address);
  const bool secure = secureRest != nullptr;
  if (secure) address = secureRest;
  if (address[0] == 0) return false;
  char text[kSlotAddressTextSize];
  CopyText(text, sizeof text, address);
  uint16_t port = 0;
  if (char* colon = std::strchr(text, ':')) {
    *colon = 0;
    port = static_cast<uint16_t>(std::strtol(colon + 1, nullptr, 10));
  }
  if (port == 0) port = kDefaultServerPort;
  NodeInit();
  ServerSlot* slot = SlotByNumber(number);
  if (slot == nullptr) {
    Logger::Log(kLogError, "Can't assign server %d: ?! ", number);
    return false;
  }
  AddressList list;
  {
    // The poll thread may be servicing other slots (or this one, switched
    // off only now): change the slot under the lock, but resolve the names
    // outside it.
    NodeLockGuard locked;
    slot->switchState = 0;
    CopyText(slot->password, sizeof slot->password, password);
    slot->whoList[0] = 0;
    std::strcpy(slot->serverName, "unknown");
    list = slot->addressList;
  }
  ParseAddressList(&list, text);
  NodeLockGuard locked;
  // An association made for the old address and port is of no use now.
  if (!slot->link.IsOpen() && !slot->link.IsConnecting())
    EndSecureChannel(slot);
  slot->secure = secure;
  slot->addressList = list;
  slot->link.address = slot->addressList.address[0];
  slot->link.port = NetworkOrder(port);
  CopyText(slot->addressText, sizeof slot->addressText, text);
  Logger::Log(kLogDebug, "Server %d: %s:%u", number, text, unsigned(port));
  if (slot->link.socket <= 0) {
    Socket socket = Sockets_OpenClient();
    if (socket == -1) {
      slot->link.socket = 0;
      Logger::Log(kLogError, "Can't open socket on %u", unsigned(port));
      return false;
    }
    slot->link.socket = socket;
    int receive = 0, send = 0;
    if (Sockets_BufferRequest() > 0 && Sockets_Buffers(socket, &receive, &send))
      Logger::Log(kLogDebug, "Socket buffers: receive %d, send %d bytes",
                  receive, send);
  }
  Node().lastSocket = slot->link.socket;
  return true;
}

bool SwitchServer(int number, int mode) {
  ServerSlot* slot = SlotByNumber(number);
  if (slot == nullptr) return false;
  // Switching happens while the node runs: the whole change is made under
  // the lock, which the close needs anyway.
  NodeLockGuard locked;
  slot->serverNumber = number;
  if (mode == 0) {
    if (SlotConnected(slot)) SlotClose(slot, false);
  } else if (mode != 1) {
    return false;
  }
  if (slot->link.address == 0 || slot->link.port == 0) return false;
  slot->switchState = mode;
  WakePollThread();
  return true;
}

void ClientIdent(uint32_t hostId) { Node().hostId = hostId; }

void InitHandler(QVHandler handler) { Node().handler = handler; }

uint32_t HandlerDisable(uint32_t mask) {
  NodeState& node = Node();
  node.handlerMask &= ~mask;
  return node.handlerMask;
}

void DoublingInit(int32_t count, int32_t second) {
  // The second value passes the same test and has no further effect.
  (void)second;
  if (count > 0) Node().defaultDoubling = count;
}

void OnceTimeDoubling(int32_t count, int32_t second) {
  (void)second;
  if (count > 0) Node().onceDoubling = count;
}

}  // namespace qv

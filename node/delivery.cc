#include "node/delivery.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/bounded_copy.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "foundation/word_list.h"
#include "message/control_message.h"
#include "message/tcontainer.h"
#include "node/node_commands.h"
#include "node/node_state.h"
#include "node/remote_sender.h"
#include "node/sending.h"
#include "platform/clock.h"
#include "transport/link_owner.h"

namespace qv {

namespace {

// A configuration server corrects its clock when the time server's clock
// differs from its own by this many seconds or more.
constexpr int64_t kClockTolerance = 3;

// The argument of a control text: what follows its first word and blanks.
const char* ControlArgument(const char* text) {
  while (*text != 0 && *text != ' ') ++text;
  while (*text == ' ') ++text;
  return text;
}

// Frees a block taken from the link (and its rebuilt data) on every path.
class HeldBlock {
 public:
  explicit HeldBlock(TContainer* block) : block_(block) {}
  ~HeldBlock() {
    if (block_ == nullptr) return;
    FreeRebuiltData(&block_->view);
    TContainer::Free(block_);
  }
  TContainer* Release() {
    TContainer* b = block_;
    block_ = nullptr;
    return b;
  }
  HeldBlock(const HeldBlock&) = delete;
  HeldBlock& operator=(const HeldBlock&) = delete;

 private:
  TContainer* block_;
};

void CallHandler(int server, int kind, void* data) {
  QVHandler handler = Node().handler;
  if (handler == nullptr) return;
  NodeUnlockGuard unlocked;
  handler(server, kind, data);
}

bool IsCfgName(const char* name) {
  return std::strncmp(name, "cfg", 3) == 0 &&
         std::isdigit(static_cast<unsigned char>(name[3]));
}

void CorrectClock(ServerSlot* slot) {
  NodeState& node = Node();
  if (slot->serverNumber != node.timeServerSlot || !IsCfgName(node.login))
    return;
  if (slot->serverTime > node.now - kClockTolerance &&
      slot->serverTime < node.now + kClockTolerance)
    return;
  char text[kTimeTextSize];
  FormatTime(text, slot->serverTime);
  Logger::Log(kLogInfo, "%s: correct time to %s", node.login, text);
  SetSystemClock(text);
}

void TakeYoure(ServerSlot* slot, const char* argument) {
  NodeState& node = Node();
  CopyFirstToken(node.nodeName, sizeof node.nodeName, argument);
  SlotSend(slot, kNetName, kNetName, kAttachText, kAttachLength);
  char nameText[kNameTextSize];
  CopyText(nameText, sizeof nameText, slot->nameText);
  CallHandler(slot->serverNumber, QV_KIND_ADMITTED, nameText);
  Logger::Log(kLogInfo, "%s: connected to %s", node.login, slot->serverName);
  CorrectClock(slot);
}

void TakeAttached(ServerSlot* slot, const char* argument) {
  NodeState& node = Node();
  Newcomers(argument, node.newcomers, sizeof node.newcomers);
  CopyText(slot->whoList, sizeof slot->whoList, argument);
  WhoListSums(slot);
  if (node.handler != nullptr && !IsBlank(node.newcomers)) {
    std::string names(node.newcomers);
    CallHandler(slot->serverNumber, QV_KIND_APPEARED, &names[0]);
  }
}

// Removes the entry that matches the name from the slot's whoList; true when
// there was one.
bool RemoveFromWhoList(ServerSlot* slot, const char* name) {
  char* list = slot->whoList;
  const char* found = FindInList(list, name);
  if (found == nullptr) return false;
  char* at = list + (found - list);
  char* end = at;
  while (*end != 0 && *end != ' ') ++end;
  if (*end == ' ') ++end;
  std::memmove(at, end, std::strlen(end) + 1);
  return true;
}

void TakeDetach(ServerSlot* slot, const char* argument) {
  char name[kFullNameSize + kRemoteNameSize];
  CopyFirstToken(name, sizeof name, argument);
  bool listed = name[0] != 0 && RemoveFromWhoList(slot, name);
  WhoListSums(slot);
  if (listed && !ListedElsewhere(slot, name)) {
    ForgetSender(name);
    std::string text(argument);
    CallHandler(slot->serverNumber, QV_KIND_GONE, &text[0]);
  }
}

void TakeMasks(ServerSlot* slot, char* data) {
  NodeState& node = Node();
  // The handler's text is the server's digit, a blank and the masks text
  // as the split left it (colons and tabs turned into blanks).
  WordList words;
  words.Split(data, " :", false);
  node.nodeRights = words.Number(1);
  CopyFirstToken(slot->checksumText, sizeof slot->checksumText, words.Word(2));
  CopyText(slot->maskText, sizeof slot->maskText, words.Word(3));
  std::string text;
  text += static_cast<char>('0' + slot->serverNumber);
  text += ' ';
  text += data;
  CallHandler(slot->serverNumber, QV_KIND_NOTICE, &text[0]);
}

void TakeName(ServerSlot* slot, char* data) {
  NodeState& node = Node();
  CopyFirstToken(slot->serverName, sizeof slot->serverName,
                 ControlArgument(data));
  WordList words;
  words.Split(data, " :", false);
  CopyText(slot->nameText, sizeof slot->nameText, words.Word(1));
  node.nodeRights = words.Number(2);
  CopyFirstToken(slot->checksumText, sizeof slot->checksumText, words.Word(3));
  CopyText(slot->maskText, sizeof slot->maskText, words.Word(4));
  char text[kControlTextSize];
  int n = HostIdText(text, sizeof text, node.hostId);
  if (n > 0) SlotSend(slot, kNetName, kNetName, text, n);
}

// The node's own services for types "Flr", "Flw", "dir" and "sys".  True
// when the frame was taken (and is to be dropped); false when it goes on to
// the application.
bool LocalService(ServerSlot* slot, QVMsg* view) {
  const char* type = view->type;
  if (type[0] == 'F' &&
      (WordEq(type, kFileReadType) || WordEq(type, kFileWriteType))) {
    if (LocalServiceGateOpen(view)) NodeFileTransfer(slot, view);
    return true;
  }
  if (type[0] == 'd' && WordEq(type, kDirType)) {
    if (view->data[0] == '?' || view->data[0] == 'O') return false;
    if (LocalServiceGateOpen(view)) NodeDirCommand(slot, view);
    return true;
  }
  if (type[0] == 's' && WordEq(type, kSysType)) {
    if (LocalServiceGateOpen(view)) NodeSysCommand(slot, view);
    return true;
  }
  return false;
}

void DeliverOne(ServerSlot* slot, TContainer* taken) {
  NodeState& node = Node();
  HeldBlock held(taken);
  int32_t frameBytes = taken->used - kLinkHeaderSize;
  if (frameBytes <= 0) return;
  ScrambleFrame(*slot, taken);
  QVMsg* view = QVMsgParse(&taken->view, taken->Data() + kLinkHeaderSize,
                           frameBytes, true);
  if (view == nullptr) return;
  if (view->piece != 0) {
    if (SeenBefore(view->source, view->seq)) return;
    if (!Reassemble(view)) return;
    view->piece = kRebuiltPiece;
  }
  view->server = slot->serverNumber;
  if (std::strcmp(view->source, kNetName) == 0) {
    if (WordEq(view->type, kNetName))
      ControlMessage(slot, view->data, view->length);
    return;
  }
  if (view->piece == 0 && SeenBefore(view->source, view->seq)) return;
  if (LocalService(slot, view)) return;
  if (node.handler != nullptr && (node.handlerMask & kMessageKindBit)) {
    CallHandler(slot->serverNumber, QV_KIND_MESSAGE, view);
    return;
  }
  node.receiveQueue.Put(held.Release());
}

}  // namespace

bool ListedElsewhere(const ServerSlot* slot, const char* name) {
  for (int n = 1; n <= kServerSlotCount; ++n) {
    const ServerSlot* other = SlotByNumber(n);
    if (other == slot || !SlotConnected(other)) continue;
    if (FindInList(other->whoList, name) != nullptr) return true;
  }
  return false;
}

void DeliverMessages(ServerSlot* slot) {
  // A handler call releases the lock; another thread may close the slot
  // meanwhile, and a closed link has nothing more to give.
  while (slot->link.IsOpen()) {
    TContainer* block = slot->link.Receive();
    if (block == nullptr) return;
    DeliverOne(slot, block);
  }
}

uint32_t NameHash(const char* name) {
  uint32_t hash = 0;
  for (const char* p = name; *p != 0; ++p)
    hash = hash * 8 + static_cast<uint32_t>(
                          static_cast<int32_t>(static_cast<signed char>(*p)));
  return hash;
}

void WhoListSums(ServerSlot* slot) {
  slot->listSum = 0;
  slot->stationSum = 0;
  const char* p = slot->whoList;
  char name[256];
  while (*p != 0) {
    while (*p == ' ') ++p;
    if (*p == 0) break;
    std::size_t n = 0;
    // A name longer than the buffer is hashed on what fits; it is no real
    // full name anyway.
    while (p[n] != 0 && p[n] != ' ') ++n;
    std::size_t kept = n < sizeof name - 1 ? n : sizeof name - 1;
    std::memcpy(name, p, kept);
    name[kept] = 0;
    p += n;
    uint32_t h = NameHash(name);
    slot->listSum += h;
    if (std::strchr(name, '!') != nullptr || IsCfgName(name))
      slot->stationSum += h;
  }
}

void Newcomers(const char* text, char* out, int size) {
  std::string present;
  for (int n = 1; n <= kServerSlotCount; ++n) {
    const ServerSlot* slot = SlotByNumber(n);
    if (!SlotConnected(slot)) continue;
    present += slot->whoList;
    present += ' ';
  }
  std::string kept;
  const char* p = text;
  while (*p != 0) {
    while (*p == ' ') ++p;
    if (*p == 0) break;
    const char* name = p;
    while (*p != 0 && *p != ' ') ++p;
    if (FindInList(present.c_str(), name) != nullptr) continue;
    if (!kept.empty()) kept += ' ';
    kept.append(name, p - name);
  }
  if (size <= 0) return;
  CopyText(out, static_cast<std::size_t>(size), kept.c_str());
}

void ControlMessage(ServerSlot* slot, char* data, int length) {
  if (data == nullptr || length <= 0) return;
  const char* argument = ControlArgument(data);
  switch (ClassifyNodeControl(data)) {
    case NodeControl::kYoure:
      TakeYoure(slot, argument);
      break;
    case NodeControl::kAttached:
      TakeAttached(slot, argument);
      break;
    case NodeControl::kDetach:
      TakeDetach(slot, argument);
      break;
    case NodeControl::kMasks:
      TakeMasks(slot, data);
      break;
    case NodeControl::kName:
      TakeName(slot, data);
      break;
    case NodeControl::kVersion:
      CopyText(slot->serverVersion, sizeof slot->serverVersion, argument);
      break;
    case NodeControl::kTime:
      // The server sends the low 32 bits of its clock with "%u".  Read as
      // unsigned they stay right until 2106; read as signed, every time
      // after January 2038 would turn into one before 1970 and the clock
      // correction would set the clock back by 136 years.
      slot->serverTime =
          static_cast<uint32_t>(std::strtoll(argument, nullptr, 10));
      break;
    case NodeControl::kNone:
      break;
  }
}

}  // namespace qv

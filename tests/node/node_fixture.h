// Helpers shared by the node tests: a fresh node, slots opened without a
// network, the frames a slot has queued, and frames fed into a slot's link
// as if its server had sent them.
#ifndef QV_TESTS_NODE_NODE_FIXTURE_H
#define QV_TESTS_NODE_NODE_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/scramble.h"
#include "message/frame.h"
#include "message/tcontainer.h"
#include "node/delivery.h"
#include "node/node_state.h"
#include "node/server_slot.h"
#include "transport/link_format.h"
#include "transport/link_owner.h"

namespace qv::test {

// One frame as a queue held it, parsed from a copy.
struct SeenFrame {
  uint32_t piece = 0;
  uint32_t seq = 0;
  uint32_t mark = 0;
  std::string destination, source, type, author, data;
};

inline std::vector<SeenFrame> QueuedFrames(const TContainerList& queue) {
  std::vector<SeenFrame> frames;
  for (TContainer* b = queue.head; b != nullptr; b = b->link) {
    int size = b->used - kLinkHeaderSize;
    std::vector<char> copy(b->Data() + kLinkHeaderSize, b->Data() + b->used);
    copy.push_back(0);
    QVMsg view{};
    SeenFrame f;
    f.mark = b->mark;
    if (QVMsgParse(&view, copy.data(), size, true) != nullptr) {
      f.piece = view.piece;
      f.seq = view.seq;
      f.destination = view.destination;
      f.source = view.source;
      f.type = view.type;
      f.author = view.author;
      f.data.assign(view.data, view.length);
    }
    frames.push_back(f);
    if (b == queue.tail) break;
  }
  return frames;
}

// A node with login op1, full name op1!AQA, no handler, fresh slots.
inline void FreshNode() {
  NodeStateReset();
  NodeState& node = Node();
  std::strcpy(node.login, "op1");
  std::strcpy(node.nodeName, "op1!AQA");
  node.messageNumber = 1000;
}

// Opens slot n as if its server had admitted the node: switched on, link
// open with a session word, the server's name and who list set.
inline ServerSlot* OpenSlot(int n, const char* serverName, const char* who) {
  ServerSlot* slot = SlotByNumber(n);
  slot->serverNumber = n;
  slot->switchState = 1;
  MakeKey(slot->linkKey, "op1", "pw");
  slot->link.Open(0x1000u * n);
  std::strcpy(slot->serverName, serverName);
  std::strcpy(slot->whoList, who);
  WhoListSums(slot);
  return slot;
}

// Feeds frames into slots' links as their servers would send them, keeping
// each link's sequence numbers.
class FakeServers {
 public:
  // A frame from `source` on slot n, delivered at once.
  void Send(int n, uint32_t piece, uint32_t seq, const char* destination,
            const char* source, const char* type, const void* data,
            int length) {
    TContainer* block = BuildFrameBlock(piece, seq, destination, source, type,
                                        nullptr, data, length);
    if (block == nullptr) throw std::runtime_error("frame not built");
    SendRaw(n, block->Data() + kLinkHeaderSize, block->used - kLinkHeaderSize);
    TContainer::Free(block);
  }
  void SendText(int n, const char* source, const char* type, const char* text,
                uint32_t seq = 0) {
    Send(n, 0, seq ? seq : ++autoSeq_, "op1", source, type, text,
         static_cast<int>(std::strlen(text)));
  }
  void Control(int n, const char* text) { SendText(n, "_Net", "_Net", text); }
  // Any bytes as the frame of a link datagram (scrambled with the key).
  void SendRaw(int n, const void* frame, int length) {
    ServerSlot* slot = SlotByNumber(n);
    std::vector<uint8_t> datagram(kLinkHeaderSize + length);
    WriteLe32(&datagram[0], slot->link.SessionWord() | kLinkAck);
    WriteLe32(&datagram[4], peerSeq_[n]);
    WriteLe32(&datagram[8], slot->link.sendSeq);
    if (length > 0) std::memcpy(&datagram[kLinkHeaderSize], frame, length);
    Scramble(slot->linkKey, &datagram[kLinkHeaderSize], length);
    peerSeq_[n] += length;
    AcceptDatagram(*slot, datagram.data(),
                   static_cast<int32_t>(datagram.size()));
    DeliverMessages(slot);
  }
  void Reset(int n) { peerSeq_[n] = 1; }

 private:
  uint32_t peerSeq_[kServerSlotCount + 1] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  uint32_t autoSeq_ = 5000;
};

}  // namespace qv::test

#endif  // QV_TESTS_NODE_NODE_FIXTURE_H

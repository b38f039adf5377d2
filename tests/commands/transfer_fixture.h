// Both ends of file transfers inside one test process: node op1!AQA with
// slot 1 open to server "plant1" (who list "op2#BBB"), the netserver's
// record of op1, and a pump that carries the queued blocks between the node
// side, a second node side standing for op2#BBB, and the netserver side, all
// of which share the one transfer table.  A temporary folder is the current
// directory; time is fixed through the replaceable clock and ProcessNow.
#ifndef QV_TESTS_COMMANDS_TRANSFER_FIXTURE_H
#define QV_TESTS_COMMANDS_TRANSFER_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/file_block.h"
#include "commands/file_transfer.h"
#include "commands/transfer_table.h"
#include "foundation/file_time.h"
#include "foundation/scramble.h"
#include "foundation/text.h"
#include "message/frame.h"
#include "message/tcontainer.h"
#include "netserver/abonent.h"
#include "netserver/command_handover.h"
#include "netserver/server_state.h"
#include "node/delivery.h"
#include "node/node_commands.h"
#include "node/node_state.h"
#include "node/server_slot.h"
#include "platform/files.h"
#include "platform/time.h"
#include "tests/commands/command_fixture.h"

namespace qv::test {

// 01.06.2016 12:00:00 UTC.
constexpr int64_t kTransferT0 = 1464782400;

// One notice the handler was given.
struct Notice {
  int id = 0;
  int kind = 0;
  int server = -1;
  int32_t length = 0;
  std::string type, source, destination, author, data;
};

// One block that travelled, as the pump saw it.
struct Travelled {
  std::string from;  // "node", "op2" or "server"
  std::string destination, source, type, author;
  FileBlock block;
  std::string body;
};

struct TransferClock {
  static int64_t& Value() {
    static int64_t now = kTransferT0;
    return now;
  }
  static int64_t Now() { return Value(); }
  static void Set(int64_t now) {
    Value() = now;
    SetProcessNow(now);
  }
};

class TransferTest : public CommandTest {
 protected:
  static constexpr const char* kNodeName = "op1!AQA";
  static constexpr const char* kOtherNode = "op2#BBB";

  void SetUp() override {
    CommandTest::SetUp();
    SetTimeSourceForTest(TransferClock::Now);
    TransferClock::Set(kTransferT0);
    ResetTransfersForTests();
    NodeStateReset();
    NodeState& node = Node();
    std::strcpy(node.login, "op1");
    std::strcpy(node.nodeName, kNodeName);
    node.messageNumber = 1000;
    SetTransferSerial(77);
    node.nodeRights = kRightAdmin | kRightCfgWrite;
    node.handler = Record;
    Notices().clear();
    slot_ = SlotByNumber(1);
    slot_->serverNumber = 1;
    slot_->switchState = 1;
    MakeKey(slot_->linkKey, "op1", "pw");
    slot_->link.Open(0x1000u);
    std::strcpy(slot_->serverName, "plant1");
    std::strcpy(slot_->whoList, "op1!AQA op2#BBB");
    WhoListSums(slot_);
    ResetNetServerForTests();
    SetServerName("plant1");
    record_.login = "op1";
    record_.fullName = kNodeName;
    record_.rights = kRightAdmin | kRightCfgWrite;
  }
  void TearDown() override {
    ResetTransfersForTests();
    record_.outQueue.Clear();
    NodeStateReset();
    ResetNetServerForTests();
    CommandTest::TearDown();
  }

  static std::vector<Notice>& Notices() {
    static std::vector<Notice> notices;
    return notices;
  }
  static void Record(int id, int kind, void* data) {
    Notice n;
    n.id = id;
    n.kind = kind;
    if (kind == 5 && data != nullptr) {
      const QVMsg* m = static_cast<const QVMsg*>(data);
      n.server = m->server;
      n.length = m->length;
      n.type = m->type;
      n.source = m->source;
      n.destination = m->destination;
      n.author = m->author;
      n.data.assign(m->data, m->length);
    }
    Notices().push_back(n);
  }
  static std::vector<std::string> NoticeTexts() {
    std::vector<std::string> texts;
    for (const Notice& n : Notices()) texts.push_back(n.data);
    return texts;
  }

  // The frames a queue holds, taken out of it.
  static std::vector<Travelled> Take(TContainerList& queue, const char* from) {
    std::vector<Travelled> frames;
    while (TContainer* b = queue.Get()) {
      const int size = b->used - kLinkHeaderSize;
      std::vector<char> copy(b->Data() + kLinkHeaderSize, b->Data() + b->used);
      copy.push_back(0);
      TContainer::Free(b);
      QVMsg view{};
      if (QVMsgParse(&view, copy.data(), size, true) == nullptr) continue;
      Travelled t;
      t.from = from;
      t.destination = view.destination;
      t.source = view.source;
      t.type = view.type;
      t.author = view.author != nullptr ? view.author : "";
      t.body.assign(view.data != nullptr ? view.data : "",
                    view.data != nullptr ? view.length : 0);
      ReadFileBlock(t.body.data(), static_cast<int32_t>(t.body.size()),
                    &t.block);
      if (t.body.size() >= 8) t.body = t.body.substr(8);
      frames.push_back(t);
    }
    return frames;
  }

  // Hands one frame's data to a side's file transfer.
  // `sender` stands for the abonent on the netserver side (record_ when
  // null).
  void Deliver(const std::string& side, const std::string& source,
               const std::string& type, const std::string& data,
               Abonent* sender = nullptr) {
    std::vector<char> bytes(data.begin(), data.end());
    bytes.push_back(0);
    QVMsg m{};
    m.length = static_cast<int32_t>(data.size());
    m.author = kEmptyText;
    m.destination = kNodeName;
    m.source = source.c_str();
    m.type = type.c_str();
    m.data = bytes.data();
    NodeLockGuard locked;
    if (side == "server")
      NetFileTransfer(sender != nullptr ? *sender : record_, m);
    else
      NodeFileTransfer(slot_, &m);
  }
  // A block made by the test, as if `source` had sent it to `side`.
  void DeliverBlock(const std::string& side, const std::string& source,
                    int16_t code, int16_t progress, uint32_t id,
                    const std::string& body, const char* type = "Flr") {
    std::string data(8 + body.size(), '\0');
    ASSERT_GT(WriteFileBlock(&data[0], static_cast<int32_t>(data.size()), code,
                             progress, id, body.data(),
                             static_cast<int32_t>(body.size())),
              0);
    Deliver(side, source, type, data);
  }
  static std::string Whole(const Travelled& t) {
    std::string data(8 + t.body.size(), '\0');
    WriteFileBlock(&data[0], static_cast<int32_t>(data.size()), t.block.code,
                   t.block.progress, t.block.transferId, t.body.data(),
                   static_cast<int32_t>(t.body.size()));
    return data;
  }

  // Carries blocks until no queue holds one (bounded).  Blocks the node
  // sends to "_Net" go to the netserver side; to op2#BBB to the op2 side
  // (a node side whose peer is op1!AQA); to op1!AQA, or from the netserver,
  // back to the node side.  Every block is kept in travelled_.
  void Pump(int rounds = 4000) {
    for (int r = 0; r < rounds; ++r) {
      std::vector<Travelled> frames = Take(slot_->outQueue, "node");
      std::vector<Travelled> answers = Take(record_.outQueue, "server");
      if (frames.empty() && answers.empty()) return;
      for (Travelled& t : frames) {
        travelled_.push_back(t);
        if (t.destination == "_Net") {
          Deliver("server", kNodeName, t.type, Whole(t));
        } else if (t.destination == kNodeName) {
          travelled_.back().from = "op2";
          Deliver("node", kOtherNode, t.type, Whole(t));
        } else {
          Deliver("node", kNodeName, t.type, Whole(t));
        }
      }
      for (Travelled& t : answers) {
        travelled_.push_back(t);
        Deliver("node", t.source, t.type, Whole(t));
      }
    }
    ADD_FAILURE() << "the blocks never stopped";
  }

  std::string Path(const std::string& name) { return root_ + "/" + name; }
  std::string Read(const std::string& name) {
    std::string bytes;
    std::FILE* f = OpenFile(Path(name).c_str(), "rb");
    if (f == nullptr) return "<missing>";
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
  }
  int InUse() {
    int n = 0;
    for (int i = 0; i < kTransferCount; ++i)
      if (TransferEntry(i).transferId != 0) ++n;
    return n;
  }
  static std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = static_cast<uint32_t>(size) * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
      x = x * 1103515245u + 12345u;
      bytes[i] = static_cast<char>(x >> 16);
    }
    return bytes;
  }
  std::string ErrorText() {
    char text[kTransferErrorSize] = "";
    TakeTransferError(text);
    return text;
  }

  ServerSlot* slot_ = nullptr;
  Abonent record_;
  std::vector<Travelled> travelled_;
};

}  // namespace qv::test

#endif  // QV_TESTS_COMMANDS_TRANSFER_FIXTURE_H

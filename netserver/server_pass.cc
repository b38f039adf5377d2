#include "netserver/server_pass.h"

#include <cstring>
#include <exception>
#include <string>

#include "foundation/failure.h"
#include "foundation/text.h"
#include "foundation/wire.h"
#include "message/control_message.h"
#include "message/frame.h"
#include "message/tcontainer.h"
#include "netserver/abonent.h"
#include "netserver/command_handover.h"
#include "netserver/frame_rules.h"
#include "netserver/login_check.h"
#include "netserver/secure_port.h"
#include "netserver/server_control.h"
#include "netserver/server_state.h"
#include "transport/link_format.h"
#include "transport/link_owner.h"
#include "transport/sockets.h"

namespace qv {

namespace {

// Released block memory that the second's work hands back to the system.
constexpr int64_t kReturnMemoryThreshold = 1024 * 1024;

uint32_t NextServerSeq() { return ++NetServer().messageCounter; }

// Frees a block on every way out unless it was handed on.
class BlockHolder {
 public:
  explicit BlockHolder(TContainer* block) : block_(block) {}
  ~BlockHolder() {
    if (block_ != nullptr) TContainer::Free(block_);
  }
  TContainer* Release() {
    TContainer* b = block_;
    block_ = nullptr;
    return b;
  }
  TContainer* get() const { return block_; }

 private:
  TContainer* block_;
};

bool IsTimeServerLogin(const std::string& login) {
  return login.size() > 3 && login.compare(0, 3, "cfg") == 0 &&
         login[3] >= '0' && login[3] <= '9';
}

// True when `bytes` more on the record's queue stay within its bound;
// otherwise the record is marked a slow consumer (its next service ends the
// session) and nothing more is queued for it.
bool QueueTakes(Abonent& record, int64_t bytes) {
  if (record.slowConsumer) return false;
  const NetServerState& s = NetServer();
  const TContainerList& q = record.outQueue;
  if ((s.queueFrameLimit > 0 && q.count >= s.queueFrameLimit) ||
      (s.queueByteLimit > 0 && q.bytes + bytes > s.queueByteLimit)) {
    record.slowConsumer = true;
    NetServer().connected.MarkBusy(&record);
    return false;
  }
  return true;
}

// Hands the frame to one more receiver: the block itself the first time,
// a whole copy (mark included, so urgency stays) after that.
class Delivery {
 public:
  explicit Delivery(TContainer* block) : holder_(block), original_(block) {}
  ~Delivery() {
    if (holder_.get() != nullptr)
      ++NetServer().metrics.framesDropped[kDroppedNoReceiver];
  }
  void To(Abonent& receiver) {
    if (!QueueTakes(receiver, MemoryOf(*original_))) return;
    ++NetServer().metrics.framesRouted;
    if (holder_.get() != nullptr) {
      receiver.outQueue.Put(holder_.Release());
    } else {
      receiver.outQueue.Put(TContainer::Clone(*original_));
    }
    NetServer().connected.MarkBusy(&receiver);
  }

 private:
  BlockHolder holder_;  // frees the block when it reached nobody
  TContainer* original_;
};

void SendNameAndMasks(Abonent& record) {
  NetServerState& s = NetServer();
  std::string text(record.maskText.size() + kControlTextSize, '\0');
  int length = NameText(&text[0], text.size(), s.serverName, record.rights,
                        s.registryChecksum, record.maskText.c_str());
  if (length >= 0) SendControl(record, text.data(), length);
  length = MasksText(&text[0], text.size(), record.rights, s.registryChecksum,
                     record.maskText.c_str());
  if (length >= 0) SendControl(record, text.data(), length);
}

void CarryOutReload() {
  NetServerState& s = NetServer();
  s.reloadPending = false;
  Abonent* asker = s.reloadAsker;
  s.reloadAsker = nullptr;
  if (s.reloadProcedure != nullptr) s.reloadProcedure();
  Logger::Log(kLogInfo, "readconf");
  if (asker != nullptr && s.connected.Contains(asker)) {
    // A reading that failed changed nothing; saying "Ok" would hide that.
    const std::string answer = s.registryLoaded
                                   ? std::string("Ok readconf")
                                   : "?readconf can't_read " + s.registryFile;
    SendAnswer(*asker, kSynfoType, answer.data(),
               static_cast<int>(answer.size()));
  }
  for (int i = 0; i < s.broadcast.Capacity(); ++i) {
    Abonent* r = s.broadcast.At(i);
    if (r != nullptr && r->IsWorkstation()) SendNameAndMasks(*r);
  }
}

}  // namespace

void ServerPass() {
  NetServerState& s = NetServer();
  // The receive loop's own buffer.  A bounded batch, so that a flood of
  // datagrams cannot keep the links and the second's work waiting; the
  // rest waits in the socket.
  Datagram datagram;
  for (int taken = 0; s.receiveBatch <= 0 || taken < s.receiveBatch; ++taken) {
    if (Sockets_Receive(s.socket, datagram) <= 0) break;
    ++s.metrics.datagramsIn;
    s.metrics.bytesIn += static_cast<uint64_t>(datagram.length);
    DispatchDatagram(datagram);
  }
  SecurePass(s.now);
  const bool newSecond = s.now != s.lastSecond;
  ServiceRecords(newSecond);
  if (newSecond) {
    // The transfers' per-second step keeps the one count of new seconds
    // that the node library's tick advances too, and expires idle
    // transfers on every tenth.
    NetTransferSecond();
    // Memory of blocks released since (closed queues past the pool's
    // bound) goes back to the system.
    TContainer::ReturnFreedMemory(kReturnMemoryThreshold);
  }
  s.lastSecond = s.now;
  if (s.reloadPending) CarryOutReload();
}

void DispatchDatagram(const Datagram& datagram, DtlsSession* secure) {
  if (datagram.length < kLinkHeaderSize) return;
  NetServerState& s = NetServer();
  const uint32_t word = ReadLe32(datagram.data) & ~kLinkFlagMask;
  Abonent* record = s.connected.FindPeer(datagram.address, datagram.port, word);
  if (record != nullptr) {
    // A secure session's datagrams come only out of its association; one
    // with its address and word on the plain port is somebody else's.
    if (record->secure != secure) return;
    try {
      AcceptDatagram(*record, datagram.data, datagram.length);
      DeliverFrames(*record);
      // The link may owe acknowledgements or have room for queued frames.
      s.connected.MarkBusy(record);
    } catch (const std::exception& e) {
      Logger::Log(kLogError, "%s: %s", record->login.c_str(), e.what());
      CloseSession(*record);
    }
    return;
  }
  try {
    LoginCheck(datagram, secure);
  } catch (const std::exception& e) {
    Logger::Log(kLogError, "%s", e.what());
  }
}

void DeliverFrames(Abonent& record) {
  while (TContainer* received = record.link.Receive()) {
    BlockHolder block(received);
    if (received->used <= kLinkHeaderSize) continue;
    ScrambleFrame(record, received);
    char* frame = received->Data() + kLinkHeaderSize;
    const int size = received->used - kLinkHeaderSize;
    QVMsg* view = QVMsgParse(&received->view, frame, size, false);
    if (view == nullptr) {
      ++NetServer().metrics.framesDropped[kDroppedMalformed];
      continue;
    }
    if (WordEq(view->destination, kNetName)) {
      view = QVMsgParse(&received->view, frame, size, true);
      if (view != nullptr) ControlMessage(record, *view);
      continue;
    }
    // A node names itself in every frame it sends; a frame that names
    // another (the server's "_Net" included) is not passed on.
    if (!SourceIsOwn(record, view->source)) {
      NoteForgedSource(record, view->source);
      continue;
    }
    if (record.IsWorkstation()) {
      const int32_t needed =
          RoutingRightNeeded(*view, NetServer().rightsByContent);
      if ((record.rights & needed) != needed) {
        ++NetServer().metrics.framesDropped[kDroppedNoRight];
        continue;
      }
    }
    Route(record, block.Release(), view, ReadRight(view->type));
  }
}

void Route(Abonent& sender, TContainer* block, QVMsg* view, int32_t readBit) {
  NetServerState& s = NetServer();
  Delivery delivery(block);
  const bool urgent = (block->mark & kUrgentMark) != 0;
  const char* destination = view->destination;
  const unsigned char first = static_cast<unsigned char>(destination[0]);

  if (first == '*') {
    for (int i = 0; i < s.broadcast.Capacity(); ++i) {
      Abonent* r = s.broadcast.At(i);
      if (r == nullptr || r == &sender) continue;
      if (r->IsWorkstation() && !r->attached) continue;
      if (readBit != 0 && (r->rights & readBit) == 0) continue;
      if (urgent && (r->outQueue.count > kUrgentBacklogLimit ||
                     IsTimeServerLogin(r->login)))
        continue;
      delivery.To(*r);
    }
    return;
  }
  if (first < 'A' || first > 127) return;  // digits, signs, 8-bit: nobody

  // Word characters followed by '*' make a prefix; otherwise a name.
  const std::size_t words = WordLength(destination);
  const bool byPrefix = destination[words] == '*';
  const std::size_t prefix = byPrefix ? words : 0;
  if (!byPrefix) {
    // The first candidate in the set's order, whether or not it takes the
    // frame; records without a full name are never candidates.
    Abonent* r = s.connected.FindName(destination);
    if (r == nullptr) return;
    const bool passOver = (urgent && r->outQueue.count > kUrgentBacklogLimit) ||
                          (readBit != 0 && (r->rights & readBit) == 0);
    if (!passOver) delivery.To(*r);
    return;
  }
  for (int i = 0; i < s.connected.Capacity(); ++i) {
    Abonent* r = s.connected.At(i);
    // A record gets its full name with "hostid"; before that nobody can
    // reach it by name or prefix.
    if (r == nullptr || r->fullName.empty()) continue;
    if (r->fullName.compare(0, prefix, destination, prefix) != 0) continue;
    const bool passOver = (urgent && r->outQueue.count > kUrgentBacklogLimit) ||
                          (readBit != 0 && (r->rights & readBit) == 0);
    if (!passOver) delivery.To(*r);
  }
}

namespace {
// The earliest repair time of the links, as the last pass found it
// (LinkMonotonicMicros; 0 for none).
int64_t nextRepair = 0;
}  // namespace

void ServiceRecords(bool newSecond) {
  NetServerState& s = NetServer();
  int64_t next = 0;
  // Between seconds only the busy members can have work: a link with no
  // queued frame and fewer than kLinkAckCount frames to acknowledge does
  // nothing in FlushOutgoing and Poll.  Every queuing and every received
  // datagram marks its record, so an idle member costs nothing here.
  for (int i = newSecond ? 0 : s.connected.NextBusy(0);
       i < s.connected.Capacity();
       i = newSecond ? i + 1 : s.connected.NextBusy(i + 1)) {
    Abonent* r = s.connected.At(i);
    if (r == nullptr) continue;
    if (r->slowConsumer) {
      // Ended as a failed link is: the node logs in again.
      ++s.slowConsumers;
      Logger::Log(kLogError,
                  "Slow consumer: %d frames, %lld bytes queued for %s",
                  r->outQueue.count, static_cast<long long>(r->outQueue.bytes),
                  r->login.c_str());
      CloseSession(*r);
      continue;
    }
    try {
      FlushOutgoing(*r);
      if (newSecond)
        r->link.Tick();
      else
        r->link.Poll();
    } catch (const std::exception& e) {
      Logger::Log(kLogError, "%s for %s", e.what(), r->login.c_str());
      // The link's two time-outs ("Timeout expired", "Timeout2 expired")
      // are the failures its tick raises.
      if (std::strncmp(e.what(), "Timeout", 7) == 0) ++s.metrics.linkTimeouts;
      CloseSession(*r);
      continue;
    }
    const int64_t due = r->link.NextRepairTime();
    if (due != 0 && (next == 0 || due < next)) next = due;
    // A link with repair work waiting stays busy until it is done.
    if (r->outQueue.First() == nullptr && r->link.pendingAcks < kLinkAckCount &&
        due == 0)
      s.connected.SetIdle(i);
  }
  nextRepair = next;
}

int NetServerWaitMs(int longestMs) { return LinkWaitMs(nextRepair, longestMs); }

void SendControl(Abonent& record, const char* text, int length) {
  NetServerState& s = NetServer();
  if (!QueueTakes(record, length)) return;
  PutMsg(record.outQueue, 0, ++s.messageCounter, record.login.c_str(), kNetName,
         kNetName, text, length);
  s.connected.MarkBusy(&record);
}

void SendAnswer(Abonent& record, const char* type, const char* text,
                int length) {
  NetServerState& s = NetServer();
  const char* source = ServerSourceName();
  s.connected.MarkBusy(&record);
  if (!QueueTakes(record, length)) return;
  PutSplitMsg(record.outQueue, NextServerSeq, record.login.c_str(), source,
              type, text, length);
}

}  // namespace qv

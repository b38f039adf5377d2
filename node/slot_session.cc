#include "node/slot_session.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "foundation/bounded_copy.h"
#include "foundation/failure.h"
#include "foundation/logger.h"
#include "foundation/scramble.h"
#include "message/control_message.h"
#include "node/delivery.h"
#include "node/node_state.h"
#include "node/remote_sender.h"
#include "node/secure_channel.h"
#include "node/sending.h"
#include "platform/random.h"
#include "platform/time.h"
#include "transport/dtls_session.h"
#include "transport/link_owner.h"
#include "transport/sockets.h"

namespace qv {

namespace {

int DrawRandom() { return RandomValue(); }

// A datagram whose first word is 0 while the slot waits: a possible refusal.
void TakeDropNotice(ServerSlot* slot, const Datagram& datagram) {
  const int length = datagram.length;
  NodeState& node = Node();
  // The handler's kind 4 text: the digit of the server number ('0' + n, so
  // ':' for server 10), a blank and the notice's text.  Only the first 80
  // bytes of the text are complemented; a longer text (a long server name,
  // login and address in the reason) goes on as sent up to the end of the
  // datagram, so the room is the datagram's length.
  std::vector<char> room(2 + static_cast<std::size_t>(length) + 1);
  char* text = room.data();
  text[0] = static_cast<char>('0' + slot->serverNumber);
  text[1] = ' ';
  if (!RestoreDropNotice(datagram.data, length, text + 2, room.size() - 2))
    return;
  QVHandler handler = node.handler;
  if (handler != nullptr) {
    CopyFirstToken(slot->serverName, sizeof slot->serverName,
                   text + 2 + std::strlen(kDropPrefix));
    NodeUnlockGuard unlocked;
    handler(slot->serverNumber, QV_KIND_NOTICE, text);
  }
  slot->retryCounter = 0;
}

// The first datagram with our session word: the server has admitted us.
void TakeAdmission(ServerSlot* slot, uint32_t word, const Datagram& datagram) {
  slot->link.Open(word);
  slot->loginTime = Node().now;
  AcceptDatagram(*slot, datagram.data, datagram.length);
  DeliverMessages(slot);
  char text[kControlTextSize];
  int n = VersionText(text, sizeof text, kVersionText);
  if (n > 0) SlotSend(slot, kNetName, kNetName, text, n);
}

// One datagram from the slot's server (in clear, or as it came out of the
// secure channel).
void TakeDatagram(ServerSlot* slot, const Datagram& datagram) {
  Link& link = slot->link;
  if (datagram.length < kLinkHeaderSize) return;
  uint32_t word = ReadLe32(datagram.data);
  if (link.IsConnecting()) {
    if (LinkSessionBits(word) == link.SessionWord())
      TakeAdmission(slot, word, datagram);
    else if (word == 0)
      TakeDropNotice(slot, datagram);
  } else if (link.IsOpen()) {
    if (LinkSessionBits(word) == link.SessionWord())
      AcceptDatagram(*slot, datagram.data, datagram.length);
  }
}

void ReadDatagrams(ServerSlot* slot) {
  Link& link = slot->link;
  // This pass's own receive buffer: the poll thread and a caller under the
  // node's lock each read into their own.
  Datagram datagram;
  for (;;) {
    int n = Sockets_Receive(link.socket, datagram);
    if (n <= 0) return;
    if (datagram.port != link.port || datagram.address != link.address)
      continue;
    TakeDatagram(slot, datagram);
    // A handler call may have closed the slot meanwhile (QVSwitchServer from
    // another thread); then the rest waits in the socket.
    if (!link.IsOpen() && !link.IsConnecting()) return;
  }
}

// A handshake that failed is told as a refused login is: kind 4 with
// "drop", the server's name and the reason; the next attempt comes after
// the usual wait.
void ReportSecureFailure(ServerSlot* slot) {
  NodeState& node = Node();
  char reason[256];
  std::snprintf(reason, sizeof reason, "DTLS %s", slot->dtls->Reason());
  EndSecureChannel(slot);
  slot->retryCounter = 0;
  Logger::Log(kLogError, "%s: %s %s", node.login, reason, slot->addressText);
  QVHandler handler = node.handler;
  if (handler == nullptr) return;
  char text[2 + sizeof reason + kServerNameSize + 8];
  std::snprintf(text, sizeof text, "%c %s%s %s",
                static_cast<char>('0' + slot->serverNumber), kDropPrefix,
                slot->serverName, reason);
  NodeUnlockGuard unlocked;
  handler(slot->serverNumber, QV_KIND_NOTICE, text);
}

// The secure slot's datagrams: records for the association, and a refusal
// in clear (its first word 0, which no record has) while no association is
// open, as the server sends one for a handshake it refused.
void ReadSecureDatagrams(ServerSlot* slot) {
  Link& link = slot->link;
  // The records of one link datagram are a little longer than it.
  uint8_t wire[kDtlsMaxWireDatagram];
  Datagram plain;
  for (;;) {
    uint32_t address = 0;
    uint16_t port = 0;
    int n = Sockets_Receive(link.socket, wire, sizeof wire, &address, &port);
    if (n <= 0) return;
    if (port != link.port || address != link.address) continue;
    plain.address = address;
    plain.port = port;
    if (n >= kLinkHeaderSize && ReadLe32(wire) == 0) {
      if (link.IsConnecting() &&
          (slot->dtls == nullptr || !slot->dtls->IsOpen()) &&
          n <= kMaxDatagram) {
        std::memcpy(plain.data, wire, static_cast<std::size_t>(n));
        plain.length = n;
        TakeDropNotice(slot, plain);
        // The server has given up this handshake already.
        EndSecureChannel(slot);
      }
      continue;
    }
    if (slot->dtls == nullptr) continue;
    plain.length =
        slot->dtls->Input(wire, n, plain.data, kMaxDatagram, Node().now);
    if (plain.length < 0) {
      if (link.IsOpen()) throw Failure("Closed by remote");
      ReportSecureFailure(slot);
      return;
    }
    if (plain.length > 0) TakeDatagram(slot, plain);
    if (!link.IsOpen() && !link.IsConnecting()) return;
  }
}

// Handshake repeats and the handshake's time limit.
void PollSecureChannel(ServerSlot* slot) {
  if (slot->dtls == nullptr) return;
  slot->dtls->Poll(Node().now);
  if (!slot->dtls->Ended()) return;
  if (slot->link.IsOpen()) throw Failure("Closed by remote");
  ReportSecureFailure(slot);
}

void LogSessionFailure(ServerSlot* slot, const char* what) {
  Logger::Log(kLogError, "%s: %s %s", Node().login, what, slot->addressText);
}

}  // namespace

void SlotService(ServerSlot* slot, bool newSecond) {
  Link& link = slot->link;
  if (!link.IsOpen() && !link.IsConnecting()) {
    if (newSecond) LoginAttempt(slot);
    return;
  }
  try {
    if (slot->secure) {
      ReadSecureDatagrams(slot);
      PollSecureChannel(slot);
    } else {
      ReadDatagrams(slot);
    }
    if (link.IsOpen()) {
      DeliverMessages(slot);
      if (link.IsOpen()) {
        FlushOutgoing(*slot);
        if (newSecond)
          link.Tick();
        else
          link.Poll();
      }
    } else if (link.IsConnecting() && newSecond) {
      if (++slot->retryCounter >= kLoginRetrySeconds) {
        link.Finish();
        EndSecureChannel(slot);
      }
    }
    return;
  } catch (const Failure& failure) {
    LogSessionFailure(slot, failure.what());
  } catch (const std::exception& failure) {
    LogSessionFailure(slot, failure.what());
  }
  SlotClose(slot, true);
}

void LoginAttempt(ServerSlot* slot) {
  if (++slot->retryCounter < kLoginRetrySeconds) return;
  slot->retryCounter = 0;
  if (slot->link.socket <= 0) return;
  NodeState& node = Node();
  MakeKey(slot->linkKey, node.login, slot->password);
  uint8_t datagram[kLoginDatagramSize];
  uint32_t sessionWord = 0;
  if (!BuildLoginDatagram(datagram, slot->linkKey, node.login, DrawRandom,
                          &sessionWord)) {
    // Only a login that the datagram's name field cannot hold gets here;
    // say so instead of never logging in without a word.
    Logger::Log(kLogError, "%s: login does not fit the login datagram",
                node.login);
    return;
  }
  if (slot->secure) {
    // Held by the association until its handshake is done.
    if (!OpenSecureChannel(slot)) return;
    slot->dtls->Send(datagram, kLoginDatagramSize);
  } else {
    Sockets_Send(slot->link.socket, slot->link.address, slot->link.port,
                 datagram, kLoginDatagramSize);
  }
  slot->link.SetConnecting(sessionWord);
}

void SlotClose(ServerSlot* slot, bool report) {
  NodeState& node = Node();
  slot->outQueue.Clear();
  slot->link.Finish();
  EndSecureChannel(slot);
  slot->loginTime = CurrentTime();
  slot->retryCounter = kRetryCounterStart;
  QVHandler handler = node.handler;
  if (handler != nullptr) {
    // The handler runs with the lock released, and another thread (or the
    // handler itself) may then send on this slot or close this or another
    // slot: walk a copy of the list that is this call's own, and empty the
    // slot's texts only afterwards.
    std::vector<char> copy(
        slot->whoList,
        slot->whoList + strnlen(slot->whoList, sizeof slot->whoList - 1));
    copy.push_back(0);
    char* names = copy.data();
    char closed[kServerNameSize + 16];
    std::snprintf(closed, sizeof closed, "%s Timeout", slot->serverName);
    char* cursor = names;
    while (*cursor != 0) {
      while (*cursor == ' ') ++cursor;
      if (*cursor == 0) break;
      char* name = cursor;
      while (*cursor != 0 && *cursor != ' ') ++cursor;
      char saved = *cursor;
      *cursor = 0;
      if (!ListedElsewhere(slot, name)) {
        {
          NodeUnlockGuard unlocked;
          handler(slot->serverNumber, QV_KIND_GONE, name);
        }
        ForgetSender(name);
      }
      *cursor = saved;
    }
    if (report) {
      NodeUnlockGuard unlocked;
      handler(slot->serverNumber, QV_KIND_CLOSED, closed);
    }
  }
  slot->whoList[0] = 0;
  slot->maskText[0] = 0;
  WhoListSums(slot);
}

}  // namespace qv

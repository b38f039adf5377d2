// The ten server slots of a node: one ServerSlot per network server the node
// may use, numbered 1..10.  A slot begins with the link owner part it shares
// with the netserver's abonent record (key, outQueue, link) and adds the
// session's own fields.  Used by node/ and by the status queries; every
// field is read and written under NodeLock.
#ifndef QV_NODE_SERVER_SLOT_H
#define QV_NODE_SERVER_SLOT_H

#include <cstdint>
#include <memory>

#include "foundation/address_list.h"
#include "foundation/wire.h"
#include "transport/dtls_session.h"
#include "transport/link_owner.h"

namespace qv {

// How many servers a node may use.
constexpr int kServerSlotCount = 10;
// The server's name from "name" or from a refusal (a registry login, at most
// 31 characters).
constexpr int kServerNameSize = 32;
// The password given to QVAssignServer; MakeKey takes name and password
// together up to 150 characters, so 63 is well inside.
constexpr int kSlotPasswordSize = 64;
// Mask text of "name"/"masks": the rest of a control message after four
// words; a control message that is not split is at most 1280 bytes.
constexpr int kMaskTextSize = 1281;
// The server's version text ("version %s").
constexpr int kServerVersionSize = 64;
// Registry checksum as text ("%4X": four characters, at most 7 kept).
constexpr int kChecksumTextSize = 8;
// The argument text of the last "name": at most 79 characters.
constexpr int kNameTextSize = 80;
// Full names present on the server: as long as the longest "attached" a
// server may send (a split message of 30 pieces of 1280 bytes).
constexpr int kWhoListSize = kMaxSplitBytes + 1;
// The address text given to QVAssignServer: at most 511 characters.
constexpr int kSlotAddressTextSize = 512;

// retryCounter after construction and after every close: the next new
// second brings a login attempt.
constexpr int32_t kRetryCounterStart = 19;

struct ServerSlot : LinkOwner {
  char serverName[kServerNameSize];        // "unknown" after QVAssignServer
  char password[kSlotPasswordSize];        // given to QVAssignServer
  char maskText[kMaskTextSize];            // last "name"/"masks"; "" on close
  char serverVersion[kServerVersionSize];  // the server's "version" text
  AddressList addressList;                 // entry 0 is the server's address
  int32_t retryCounter;                    // seconds towards the next attempt
  int64_t loginTime;                       // last admission or close
  int32_t serverNumber;                    // 1..10, set by QVSwitchServer
  int64_t serverTime;                      // server clock from "time"
  int32_t switchState;                     // 0 off, 1 on
  uint32_t stationSum;                     // hash sum of '!' and cfgN names
  uint32_t listSum;                        // hash sum of all names
  char checksumText[kChecksumTextSize];    // registry checksum text
  char nameText[kNameTextSize];            // argument of the last "name"
  char whoList[kWhoListSize];              // full names, single blanks
  char addressText[kSlotAddressTextSize];  // address without its port
  bool secure;                             // given as "dtls:HOST:PORT"
  // The DTLS association while the link waits for admission or is open
  // (node/secure_channel.h); null otherwise and for plain slots.
  std::unique_ptr<DtlsSession> dtls;
};

// The ten slots, element n-1 for server n.  Constructed when the library is
// loaded and never destroyed.
extern ServerSlot* const ServerSlots;

// The slot of server n (1..10), or null for any other number.
ServerSlot* SlotByNumber(int n);

// Puts a slot back to its constructed state: link closed and fresh, queues
// emptied, texts empty, retryCounter 19; the socket stays the slot's.  For
// tests and for NodeStateReset; the caller holds NodeLock or no other thread
// runs.
void ResetSlot(ServerSlot* slot);

// True when the slot's link is open (a session runs).
bool SlotConnected(const ServerSlot* slot);

}  // namespace qv

#endif  // QV_NODE_SERVER_SLOT_H

// The part that every owner of a link begins with: the scrambling key of the
// session, the queue of frames waiting for the link's window, and the link.
// A node's ServerSlot and a netserver Abonent derive from it, so the
// operations here serve both ends.  Single-threaded, as the link itself.
#ifndef QV_TRANSPORT_LINK_OWNER_H
#define QV_TRANSPORT_LINK_OWNER_H

#include <cstdint>

#include "foundation/scramble.h"
#include "message/tcontainer.h"
#include "transport/link.h"

namespace qv {

struct LinkOwner {
  // The scrambling key of the session (MakeKey from login and password).
  uint32_t linkKey[kKeyWords] = {};
  // Frames waiting to enter the link's send window, oldest first; their
  // first 12 bytes are reserved for the link header, the frame is clear.
  TContainerList outQueue;
  // The reliable link with the peer.
  Link link;

  LinkOwner() = default;
  LinkOwner(const LinkOwner&) = delete;
  LinkOwner& operator=(const LinkOwner&) = delete;
};

// While the owner's outQueue has a block and the link's window is open:
// takes the block, scrambles its frame (the bytes behind the 12-byte header
// room) with the owner's key and hands it to Link::Send.  Does nothing when
// the link is not open (the blocks stay queued).  Pool failures are raised.
void FlushOutgoing(LinkOwner& owner);

// Copies the `length` bytes of a received datagram at `bytes` into a new
// block and hands it to the owner's Link::Accept.  Nothing happens when the
// length is 0 or less.  Pool failures are raised.
void AcceptDatagram(LinkOwner& owner, const void* bytes, int32_t length);

// Scrambles (and, applied again, restores) the frame of a block taken from
// Link::Receive or about to be sent: the used - 12 bytes behind the link
// header, with the owner's key.  A block of 12 bytes or fewer is left as it
// is.
void ScrambleFrame(const LinkOwner& owner, TContainer* block);

}  // namespace qv

#endif  // QV_TRANSPORT_LINK_OWNER_H

#include "transport/link_owner.h"

namespace qv {

void FlushOutgoing(LinkOwner& owner) {
  Link& link = owner.link;
  // A closed link would hand the blocks back (-4); leave them queued for
  // the owner's close to free.
  if (!link.IsOpen()) return;
  while (owner.outQueue.First() && link.WindowOpen()) {
    TContainer* block = owner.outQueue.Get();
    ScrambleFrame(owner, block);
    link.Send(block);
  }
}

void AcceptDatagram(LinkOwner& owner, const void* bytes, int32_t length) {
  if (length <= 0) return;
  TContainer* block = TContainer::Getbuf(length);
  block->Put(bytes, length);
  owner.link.Accept(block);
}

void ScrambleFrame(const LinkOwner& owner, TContainer* block) {
  if (block->used <= kLinkHeaderSize) return;
  Scramble(owner.linkKey, block->Data() + kLinkHeaderSize,
           static_cast<std::size_t>(block->used - kLinkHeaderSize));
}

}  // namespace qv

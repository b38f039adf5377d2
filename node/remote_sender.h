// The node-wide duplicate filter and reassembly of split messages: one
// RemoteSender per source name the node has received from, in a list held
// by NodeState.  Used by the delivery, by SlotClose and by the "remotes"
// command.  Under NodeLock.
#ifndef QV_NODE_REMOTE_SENDER_H
#define QV_NODE_REMOTE_SENDER_H

#include <cstdint>

#include "message/frame.h"

namespace qv {

// A source name is kept up to 31 characters; longer names are cut (two
// senders that agree in their first 31 characters share one record).
constexpr int kRemoteNameSize = 32;
// Entries of the ring of seq values seen.
constexpr int kSeenRing = 64;

struct RemoteSender {
  RemoteSender* next;          // the next record
  char name[kRemoteNameSize];  // source name; "" marks a free record
  int32_t messages;            // frames accepted
  int32_t duplicates;          // frames dropped as repeats
  int64_t lastTime;            // `now` at the last frame accepted
  uint8_t* pieceBuffer;        // the split message being rebuilt, or null
  int32_t pieceBytes;          // data bytes collected
  uint32_t firstSeq;           // seq of the highest piece
  uint32_t pieceCount;         // pieces of that message
  uint32_t seen[kSeenRing];    // seq values, entry = seq % 64
};

// The record of `source` (compared on its first 31 characters), or null.
RemoteSender* FindSender(const char* source);

// True when that frame of that source was accepted before (a repeat; counted
// in duplicates).  Else records it and returns false.
bool SeenBefore(const char* source, uint32_t seq);

// Takes one piece of a split message.  True when the message is complete:
// the view's length and data then hold the whole message and the data
// belong to the view.
bool Reassemble(QVMsg* view);

// Frees the record of `name` for reuse (its piece buffer too).
void ForgetSender(const char* name);

// Frees a view's rebuilt data when its piece is kRebuiltPiece (frame.h):
// rebuilt data belong to the view.
void FreeRebuiltData(QVMsg* view);

// Frees every record (for NodeStateReset).
void FreeAllSenders();

}  // namespace qv

#endif  // QV_NODE_REMOTE_SENDER_H

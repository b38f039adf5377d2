/*
 * Drops repeated frames and puts split messages back together, with one record per source name.
 * SeenBefore has to run first for a frame, because it creates the record that Reassemble looks up.
 * Reassemble collects pieces from the highest number down to 1 and hands the finished buffer to
 * the view, which FreeRebuiltData later releases. Forgetting a sender empties its record but
 * leaves it linked, so SeenBefore can use it again.
 */
#include "node/remote_sender.h"

#include <cstdlib>
#include <cstring>

#include "foundation/bounded_copy.h"
#include "node/node_state.h"

namespace qv {

namespace {

// The name as a record keeps it: cut to kRemoteNameSize - 1 characters.
void KeptName(const char* source, char out[kRemoteNameSize]) {
  CopyText(out, kRemoteNameSize, source);
}

void FreePieceBuffer(RemoteSender* record) {
  std::free(record->pieceBuffer);
  record->pieceBuffer = nullptr;
  record->pieceBytes = 0;
}

}  // namespace

// The lookup cuts `source` just as stored names are cut, so a 40-character source still finds its
// record. An empty name must return before the walk, or it would match a free record.
RemoteSender* FindSender(const char* source) {
  char name[kRemoteNameSize];
  KeptName(source, name);
  if (name[0] == 0) return nullptr;
  for (RemoteSender* r = Node().remoteSenders; r != nullptr; r = r->next)
    if (std::strcmp(r->name, name) == 0) return r;
  return nullptr;
}

bool SeenBefore(const char* source, uint32_t seq) {
  NodeState& node = Node();
  RemoteSender* record = FindSender(source);
  // An entry holds the latest seq with its remainder: 70 is looked for in entry 70 % 64 = 6.
  if (record != nullptr && record->seen[seq % kSeenRing] == seq) {
    ++record->duplicates;
    return true;
  }
  if (record == nullptr) {
    for (RemoteSender* r = node.remoteSenders; r != nullptr; r = r->next) {
      if (r->name[0] == 0) {
        record = r;
        break;
      }
    }
    if (record == nullptr) {
      record = static_cast<RemoteSender*>(std::calloc(1, sizeof *record));
      // Without memory the frame still passes as new, but nothing remembers it.
      if (record == nullptr) return false;
      RemoteSender** tail = &node.remoteSenders;
      while (*tail != nullptr) tail = &(*tail)->next;
      *tail = record;
    }
    KeptName(source, record->name);
  }
  record->seen[seq % kSeenRing] = seq;
  ++record->messages;
  record->lastTime = node.now;
  return false;
}

bool Reassemble(QVMsg* view) {
  RemoteSender* record = FindSender(view->source);
  if (record == nullptr) return false;
  uint32_t k = view->piece & ~kLastPieceFlag;
  if (view->piece & kLastPieceFlag) {
    FreePieceBuffer(record);
    // The highest piece carries the last 1 to 1280 bytes; anything else
    // cannot be placed in the buffer and the message is given up.
    if (k < 1 || k > kMaxPieces || view->length < 1 ||
        view->length > kPieceSize)
      return false;
    // Lower pieces are checked against this: if piece 3 has seq 100, piece 2 needs 101 and piece 1
    // needs 102.
    record->firstSeq = view->seq;
    record->pieceCount = k;
    record->pieceBytes = view->length;
    // The two extra bytes take the zeros written after the data, even when the highest piece is
    // full.
    record->pieceBuffer =
        static_cast<uint8_t*>(std::malloc(k * kPieceSize + 2));
    if (record->pieceBuffer == nullptr) return false;
    uint8_t* at = record->pieceBuffer + (k - 1) * kPieceSize;
    std::memcpy(at, view->data, view->length);
    at[view->length] = 0;
    at[view->length + 1] = 0;
    return false;
  }
  // A lower piece fits only in order, and carries a whole 1280 bytes.
  if (record->pieceBuffer == nullptr || k < 1 || k >= record->pieceCount ||
      view->seq != record->firstSeq + (record->pieceCount - k) ||
      view->length != kPieceSize)
    return false;
  std::memcpy(record->pieceBuffer + (k - 1) * kPieceSize, view->data,
              kPieceSize);
  record->pieceBytes += kPieceSize;
  if (k != 1) return false;
  // The byte count shows whether a piece was missed. For 3000 bytes in three pieces, 440 + 1280 +
  // 1280 exceeds 2560; without piece 2 the sum is only 1720.
  if (record->pieceBytes >
      static_cast<int32_t>((record->pieceCount - 1) * kPieceSize)) {
    view->length = record->pieceBytes;
    view->data = reinterpret_cast<char*>(record->pieceBuffer);
    // The view owns the buffer now, so the record must not free it again.
    record->pieceBuffer = nullptr;
    record->pieceBytes = 0;
    return true;
  }
  FreePieceBuffer(record);
  return false;
}

void ForgetSender(const char* name) {
  RemoteSender* record = FindSender(name);
  if (record == nullptr) return;
  // Old seq values left here would make frames of the record's next user look like repeats.
  std::memset(record->seen, 0, sizeof record->seen);
  record->messages = 0;
  record->duplicates = 0;
  record->name[0] = 0;
  FreePieceBuffer(record);
}

void FreeRebuiltData(QVMsg* view) {
  if (view->piece != kRebuiltPiece) return;
  std::free(view->data);
  view->data = nullptr;
  view->piece = 0;
}

void FreeAllSenders() {
  NodeState& node = Node();
  RemoteSender* r = node.remoteSenders;
  while (r != nullptr) {
    RemoteSender* next = r->next;
    std::free(r->pieceBuffer);
    std::free(r);
    r = next;
  }
  node.remoteSenders = nullptr;
}

}  // namespace qv

// The netserver's handling of frames addressed to itself ("_Net"): the
// control vocabulary, its own "sys" commands ("astat", "abons", "readconf"),
// the admin check, and the hand-over of other commands and file transfers.
// Single-threaded (the server program's loop).
#ifndef QV_NETSERVER_SERVER_CONTROL_H
#define QV_NETSERVER_SERVER_CONTROL_H

#include <cstdint>

#include "foundation/wire.h"

struct QVMsg;

namespace qv {

struct Abonent;
struct TContainerList;

// Answers of "astat" and "abons" are cut, at a whole line and with the end
// line kept, so that they stay within what a node can take: 30 pieces.
constexpr int kStatusAnswerLimit = kMaxSplitBytes;

// Handles one frame for the server; `view` is parsed and NUL-terminated.
// Answers go to the record.  Failures of the interpreters propagate.
void ControlMessage(Abonent& record, QVMsg& view);

// The number of blocks in a queue.
int QueueCount(const TContainerList& queue);

// True when the record's link is in the closed state.
bool LinkClosed(const Abonent& record);

}  // namespace qv

#endif  // QV_NETSERVER_SERVER_CONTROL_H

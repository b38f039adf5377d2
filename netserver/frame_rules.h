// What the netserver checks on a frame a node sends before it routes it or
// answers it: that the source is the sender's own, and that a workstation
// holds the right for what the frame does (its type and, for file blocks
// and "dir" commands, its content).  Used by the receive loop and the
// control handling.  Single-threaded (the server program's loop).
#ifndef QV_NETSERVER_FRAME_RULES_H
#define QV_NETSERVER_FRAME_RULES_H

#include <cstdint>

struct QVMsg;

namespace qv {

struct Abonent;

// True when the login part of `source` (the text before its first '#' or
// '!', or all of it) is the sender's own login.  `source` ends at a NUL or
// a line feed (a parsed view's field, terminated or not).  A node names
// itself this way in every frame it sends once it has its full name.
bool SourceIsOwn(const Abonent& sender, const char* source);

// Counts a frame dropped for a forged source against the sender and, at
// most once a second per sender, logs it at " [warn]" with the source as
// sent (cut, control bytes shown as '?').
void NoteForgedSource(Abonent& sender, const char* source);

// The rights a workstation must hold to have the frame routed.  By type: the
// write bit of a message class, cfgwrite for "Flw", admin for "sys".  With
// `byContent` also: cfgwrite for a file block ("Flr" or "Flw") that is a
// write request, and for a "dir" command "Mkdir".  Only the piece that
// carries the start of the data (piece 0 or 1) is looked into; the node
// takes a rebuilt message's type and first bytes from piece 1.  The view may
// be unterminated: its data is read within view.length.
int32_t RoutingRightNeeded(const QVMsg& view, bool byContent);

// True when the sender may have a "dir" command answered by the netserver
// itself: anyone but a workstation without the admin right, which reading
// the server's files needs too.  With `byContent` false everyone may.
bool MayUseServerDir(const Abonent& sender, bool byContent);

}  // namespace qv

#endif  // QV_NETSERVER_FRAME_RULES_H

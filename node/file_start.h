// The application's side of the file transfer: starting a fetch or a send,
// breaking a transfer off, and reading the reason of a failed start.  Called
// from the exports on application threads (and from handlers); each takes
// NodeLock while it reads or changes the transfer table.
#ifndef QV_NODE_FILE_START_H
#define QV_NODE_FILE_START_H

#include <cstdint>

namespace qv {

// Fetches remoteName from destination (a node's name, "server:name" or
// "server:") into localName (blanks become '_'; not resolved against the
// work directory).  Returns the transfer id, or -1 with the error text set:
// "?file can't_open ??? get_file" (no free entry), "?file can't_open <name>
// get_file" (temporary file not made, or a name that does not fit), "?file
// can't_deliver_to <destination>" (not sent, or a peer name that does not
// fit).  Null texts count as empty.
int32_t GetFile(const char* destination, const char* localName,
                const char* remoteName);

// Sends localName to destination, stored there as remoteName (blanks
// become '_').  Needs the cfgwrite right among the node's rights ("?file
// can't_open by_mask put_file" otherwise).  Returns the transfer id, or -1
// with the error text set as for GetFile ("put_file" in place of
// "get_file"; the name is localName when it cannot be opened).
int32_t PutFile(const char* destination, const char* localName,
                const char* remoteName);

// Breaks off transfer id: a receiving entry's temporary file is deleted,
// the peer is sent "break", the entry is freed.  Nothing happens for an
// index (low 8 bits) of 32 or more or an entry that no longer has this id.
void BreakFile(int32_t id);

// Copies the text of the last failed start into buffer (100 bytes of room)
// when there is one, empties it, and returns its length (0 for none).
int GetErrno(char* buffer);

}  // namespace qv

#endif  // QV_NODE_FILE_START_H

// ConnectedSet: the netserver's records with a live session, kept in a
// PointerSet (whose slot order decides every "first match"), with indexes
// beside it so that the record of a datagram and the receiver of a name are
// found without walking every member, and busy marks so that a pass
// services only the links that have work.  Single-threaded (the server
// program's loop).
#ifndef QV_NETSERVER_CONNECTED_SET_H
#define QV_NETSERVER_CONNECTED_SET_H

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "netserver/pointer_set.h"

namespace qv {

struct Abonent;

// The indexes hold the values a member had when it entered the set (the
// link's address and port) or when it was last renamed (its fullName).  So
// the link's address and port are set before Add and stay as they are while
// the record is a member, and every change of a member's fullName is
// followed by Renamed.  Lookups check the member's current values, so an
// index entry never yields a record that does not match.  A record is a
// member of at most one ConnectedSet at a time (it keeps its slot in
// Abonent::connectedSlot).
class ConnectedSet {
 public:
  // An empty set with room for `capacity` members (at least 1).
  explicit ConnectedSet(int capacity) : set_(capacity) {}

  // As PointerSet::Add; the new member is indexed and marked busy.
  void Add(Abonent* member);
  // As PointerSet::Remove; the member leaves the indexes.
  void Remove(Abonent* member);
  bool Contains(const Abonent* member) const;

  int Count() const { return set_.Count(); }
  int Capacity() const { return set_.Capacity(); }
  // The member in slot i (0 <= i < Capacity()), or null for a hole; walks
  // follow the same rule as PointerSet's.
  Abonent* At(int i) const { return set_.At(i); }

  // Indexes a member's fullName again after it changed.  Nothing happens
  // for a record that is not a member.
  void Renamed(Abonent* member);

  // The first member (in slot order) whose link peer is address:port (both
  // network order) and whose session word without its flag bits equals
  // `word` (already without them), or null.
  Abonent* FindPeer(uint32_t address, uint16_t port, uint32_t word) const;

  // The first member (in slot order) with a fullName in which
  // FindInList(fullName, destination) finds an entry, or null.  The
  // destination is read as FindInList reads it: up to the end of its token
  // (a NUL, a space or a line end, as in a frame's head).
  Abonent* FindName(const char* destination) const;

  // Marks a member as having work for the next service of its link (frames
  // queued, datagrams taken).  Nothing happens for a record that is not a
  // member.
  void MarkBusy(const Abonent* member);
  // The first slot from `from` on that is marked busy, or Capacity().
  int NextBusy(int from) const;
  // Takes the busy mark off slot i (0 <= i < Capacity()).
  void SetIdle(int i) { busy_[i] = 0; }

 private:
  using Bucket = std::vector<std::pair<int, Abonent*>>;  // by slot
  // What a slot's member was filed under.
  struct Entry {
    uint64_t peerKey = 0;
    std::vector<uint64_t> nameKeys;  // one per distinct leading word
  };

  // The member's slot, or -1 when it is not a member of this set.
  int SlotOf(const Abonent* member) const;
  void IndexName(Abonent* member, int slot);
  void UnindexName(Abonent* member, int slot);
  static void Insert(std::unordered_map<uint64_t, Bucket>& index, uint64_t key,
                     int slot, Abonent* member);
  static void Erase(std::unordered_map<uint64_t, Bucket>& index, uint64_t key,
                    Abonent* member);

  PointerSet set_;
  std::vector<Entry> entries_;                  // one per slot
  std::unordered_map<uint64_t, Bucket> peers_;  // address and port
  std::unordered_map<uint64_t, Bucket> names_;  // hash of a leading word
  std::vector<uint8_t> busy_;                   // one byte per slot
};

}  // namespace qv

#endif  // QV_NETSERVER_CONNECTED_SET_H

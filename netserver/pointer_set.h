// PointerSet: an array of abonent pointers with holes, used for the
// netserver's ConnectedSet and BroadcastSet.  Grows by doubling and never
// shrinks.  Single-threaded (the server program's loop).
#ifndef QV_NETSERVER_POINTER_SET_H
#define QV_NETSERVER_POINTER_SET_H

#include <vector>

namespace qv {

struct Abonent;

class PointerSet {
 public:
  // An empty set with room for `capacity` members (at least 1).
  explicit PointerSet(int capacity);

  // Adds a member: nothing changes when it is present; else the first hole
  // takes it; with no hole the capacity doubles and it goes after the last
  // slot in use.  Returns the member's slot (its old one when it was
  // present), or -1 for null, which is ignored.
  int Add(Abonent* member);
  // Removes a member, leaving a hole.  Nothing happens when it is absent.
  void Remove(Abonent* member);
  bool Contains(const Abonent* member) const;

  int Count() const { return count_; }
  int Capacity() const { return static_cast<int>(slots_.size()); }
  // The member in slot i (0 <= i < Capacity()), or null for a hole.
  // Iterate with a fresh Capacity() each step: a member removed while the
  // walk runs is simply not visited again.
  Abonent* At(int i) const { return slots_[i]; }

 private:
  std::vector<Abonent*> slots_;
  int count_ = 0;
};

}  // namespace qv

#endif  // QV_NETSERVER_POINTER_SET_H

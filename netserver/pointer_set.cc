#include "netserver/pointer_set.h"

namespace qv {

PointerSet::PointerSet(int capacity)
    : slots_(capacity > 0 ? capacity : 1, nullptr) {}

int PointerSet::Add(Abonent* member) {
  if (member == nullptr) return -1;
  int hole = -1;
  int last = -1;
  for (int i = 0; i < Capacity(); ++i) {
    if (slots_[i] == member) return i;
    if (slots_[i] == nullptr) {
      if (hole < 0) hole = i;
    } else {
      last = i;
    }
  }
  if (hole < 0) {
    // Full: a new zeroed array of twice the size; the members keep their
    // slots, so a walk that is under way sees them in the same order.
    slots_.resize(slots_.size() * 2, nullptr);
    hole = last + 1;
  }
  slots_[hole] = member;
  ++count_;
  return hole;
}

void PointerSet::Remove(Abonent* member) {
  if (member == nullptr) return;
  for (auto& slot : slots_) {
    if (slot == member) {
      slot = nullptr;
      --count_;
      return;
    }
  }
}

bool PointerSet::Contains(const Abonent* member) const {
  if (member == nullptr) return false;
  for (auto* slot : slots_)
    if (slot == member) return true;
  return false;
}

}  // namespace qv

// PointerSet: holes, reuse, doubling, and removal during a walk.
#include "netserver/pointer_set.h"

#include <gtest/gtest.h>

#include <vector>

#include "netserver/abonent.h"

namespace qv {
namespace {

TEST(PointerSetTest, AddTwiceKeepsOneAndHolesAreReused) {
  Abonent a, b, c;
  PointerSet set(128);
  set.Add(&a);
  set.Add(&a);
  EXPECT_EQ(set.Count(), 1);
  set.Add(&b);
  // Removal leaves a null hole at slot 0 and does not shift b down from slot 1; the next Add fills
  // that hole.
  set.Remove(&a);
  EXPECT_EQ(set.Count(), 1);
  EXPECT_EQ(set.At(0), nullptr);
  set.Add(&c);
  EXPECT_EQ(set.At(0), &c);
  EXPECT_EQ(set.At(1), &b);
  set.Remove(&a);  // absent: nothing changes
  EXPECT_EQ(set.Count(), 2);
}

TEST(PointerSetTest, FullSetDoublesAndKeepsItsMembers) {
  // One more than the capacity of 128, so the last Add forces the growth to 256. The vector is
  // sized up front because the set holds pointers into it.
  std::vector<Abonent> records(129);
  PointerSet set(128);
  for (auto& r : records) set.Add(&r);
  EXPECT_EQ(set.Capacity(), 256);
  EXPECT_EQ(set.Count(), 129);
  for (int i = 0; i < 129; ++i) EXPECT_EQ(set.At(i), &records[i]);
}

TEST(PointerSetTest, MemberRemovedDuringAWalkIsNotVisited) {
  Abonent a, b, c;
  PointerSet set(4);
  set.Add(&a);
  set.Add(&b);
  set.Add(&c);
  std::vector<Abonent*> seen;
  // Bounded by Capacity, not Count: once b is gone Count is 2, yet c still sits in slot 2.
  for (int i = 0; i < set.Capacity(); ++i) {
    Abonent* r = set.At(i);
    if (r == nullptr) continue;
    seen.push_back(r);
    if (r == &a) set.Remove(&b);
  }
  EXPECT_EQ(seen, (std::vector<Abonent*>{&a, &c}));
}

}  // namespace
}  // namespace qv

// ConnectedSet: its indexed lookups give what a walk of the slots in order
// gives, through holes, reuse, growth, renames, ports that change between
// sessions and session words that differ; busy marks follow membership.
#include "netserver/connected_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "netserver/abonent.h"
#include "transport/link_format.h"

namespace qv {
namespace {

// The walks the indexes replace: the first member in slot order.
Abonent* WalkPeer(const ConnectedSet& set, uint32_t address, uint16_t port,
                  uint32_t word) {
  for (int i = 0; i < set.Capacity(); ++i) {
    Abonent* r = set.At(i);
    if (r != nullptr && r->link.port == port && r->link.address == address &&
        (r->link.SessionWord() & ~kLinkFlagMask) == word)
      return r;
  }
  return nullptr;
}

Abonent* WalkName(const ConnectedSet& set, const char* destination) {
  for (int i = 0; i < set.Capacity(); ++i) {
    Abonent* r = set.At(i);
    if (r == nullptr || r->fullName.empty()) continue;
    if (FindInList(r->fullName.c_str(), destination) != nullptr) return r;
  }
  return nullptr;
}

// Names a lookup may be asked for: whole full names, login parts, the
// beginnings of full names, a shared leading word, entries after a space,
// names that begin with a non-word byte, and names that match nothing.
const char* const kDestinations[] = {
    "op1", "op1!",   "op1!AQA", "op1#BQG", "op1-b", "op1-", "op1-b!AQA",
    "op",  "op1.x",  "op1 x",   "pump3",   "b",     "~y",   "~",
    "q",   "zz!AQA", "op1!AQB", "[x",      "a",     "a b",  "op1-b#"};

struct Fixture {
  ConnectedSet set{2};  // small, so that it grows
  std::vector<std::unique_ptr<Abonent>> records;

  Abonent* Make(const std::string& fullName, uint16_t port, uint32_t word) {
    records.push_back(std::make_unique<Abonent>());
    Abonent* r = records.back().get();
    r->fullName = fullName;
    r->link.address = 0x0100007F;
    r->link.port = port;
    r->link.Open(word);
    return r;
  }

  // Every lookup the tests know of gives the walk's record.
  void ExpectSameAsWalk(const char* step) {
    for (const char* d : kDestinations)
      EXPECT_EQ(set.FindName(d), WalkName(set, d)) << step << ": " << d;
    for (const auto& r : records) {
      for (uint32_t word : {r->link.SessionWord(), 0x7000u, 0x1000u}) {
        for (uint16_t port : {r->link.port, uint16_t(r->link.port + 1)}) {
          EXPECT_EQ(set.FindPeer(r->link.address, port, word),
                    WalkPeer(set, r->link.address, port, word))
              << step << ": port " << port << " word " << word;
        }
      }
    }
  }
};

TEST(ConnectedSetTest, LookupsGiveTheWalksRecordThroughEveryChange) {
  Fixture f;
  Abonent* op1 = f.Make("op1!AQA", 100, 0x1000);
  Abonent* op1b = f.Make("op1-b!AQA", 101, 0x2000);  // leading word op1 too
  Abonent* op1c = f.Make("op1#BQG", 102, 0x3000);
  Abonent* spaced = f.Make("a b ~y", 103, 0x4000);
  Abonent* nameless = f.Make("", 104, 0x5000);
  Abonent* twin = f.Make("pump3#AQA", 100, 0x6000);  // op1's port, own word

  f.set.Add(op1b);
  f.set.Add(op1);
  f.set.Add(op1c);  // the set doubles here and again below
  f.set.Add(spaced);
  f.set.Add(nameless);
  f.set.Add(twin);
  f.ExpectSameAsWalk("all in");
  EXPECT_EQ(f.set.FindName("op1"), op1b);
  EXPECT_EQ(f.set.FindPeer(0x0100007F, 100, 0x6000), twin);
  EXPECT_EQ(f.set.FindPeer(0x0100007F, 100, 0x1000), op1);

  // op1-b leaves; the name passes to the next in slot order.
  f.set.Remove(op1b);
  f.ExpectSameAsWalk("first left");
  EXPECT_EQ(f.set.FindName("op1"), op1);

  // It comes back from another port and takes its old hole, so it comes
  // before the members that stayed, though it came last.
  op1b->link.Finish();
  op1b->link.port = 201;
  op1b->link.Open(0x2100);
  f.set.Add(op1b);
  f.ExpectSameAsWalk("back on another port");
  EXPECT_EQ(f.set.FindName("op1"), op1b);
  EXPECT_EQ(f.set.FindPeer(0x0100007F, 101, 0x2000), nullptr);
  EXPECT_EQ(f.set.FindPeer(0x0100007F, 201, 0x2100), op1b);

  // A name given during the session ("hostid"), and one taken away.
  nameless->fullName = "op1.x!AQA";
  f.set.Renamed(nameless);
  op1->fullName = "zz!AQA";
  f.set.Renamed(op1);
  f.ExpectSameAsWalk("renamed");
  EXPECT_EQ(f.set.FindName("op1.x"), nameless);
  EXPECT_EQ(f.set.FindName("zz!AQA"), op1);

  // Adding a member twice changes nothing; removing an absent one neither.
  f.set.Add(spaced);
  f.set.Remove(f.Make("op1!AQA", 300, 0x9000));
  f.ExpectSameAsWalk("no-ops");
  EXPECT_EQ(f.set.Count(), 6);
}

TEST(ConnectedSetTest, BusyMarksFollowMembersAndTheirSlots) {
  Fixture f;
  Abonent* a = f.Make("a!AQA", 1, 0x1000);
  Abonent* b = f.Make("b!AQA", 2, 0x2000);
  Abonent* stranger = f.Make("c!AQA", 3, 0x3000);
  f.set.Add(a);
  f.set.Add(b);
  // A new member is busy (its greeting waits).
  EXPECT_EQ(f.set.NextBusy(0), 0);
  EXPECT_EQ(f.set.NextBusy(1), 1);
  f.set.SetIdle(0);
  f.set.SetIdle(1);
  EXPECT_EQ(f.set.NextBusy(0), f.set.Capacity());
  f.set.MarkBusy(stranger);  // not a member: nothing
  EXPECT_EQ(f.set.NextBusy(0), f.set.Capacity());
  f.set.MarkBusy(b);
  EXPECT_EQ(f.set.NextBusy(0), 1);
  // A member that leaves takes its mark along; its hole's next owner
  // arrives busy.
  f.set.Remove(b);
  EXPECT_EQ(f.set.NextBusy(0), f.set.Capacity());
  f.set.MarkBusy(b);
  EXPECT_EQ(f.set.NextBusy(0), f.set.Capacity());
  f.set.Add(stranger);
  EXPECT_EQ(f.set.At(1), stranger);
  EXPECT_EQ(f.set.NextBusy(0), 1);
}

}  // namespace
}  // namespace qv

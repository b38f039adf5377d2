#include "netserver/connected_set.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/text.h"
#include "netserver/abonent.h"
#include "transport/link_format.h"

namespace qv {

namespace {

uint64_t PeerKey(uint32_t address, uint16_t port) {
  return static_cast<uint64_t>(address) << 16 | port;
}

// FNV-1a of a word.  Two words with one hash share a bucket; the lookup
// checks every candidate's name itself, so that costs time, not results.
uint64_t WordKey(const char* word, int length) {
  uint64_t hash = 14695981039346656037ull;
  for (int i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(word[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

// The keys under which a full name is filed: the leading word (possibly
// empty) of every place where a space-separated entry can begin.  A name
// that FindInList finds in the list must share its leading word with the
// entry it matches: a word name equals the entry's word, and a name with
// other bytes matches an entry that begins with the name's word followed by
// the same non-word byte.  So the destination's leading word picks every
// record that could match.
std::vector<uint64_t> NameKeys(const std::string& fullName) {
  std::vector<uint64_t> keys;
  const char* text = fullName.c_str();
  const std::size_t length = std::strlen(text);
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == ' ' || (i > 0 && text[i - 1] != ' ')) continue;
    const uint64_t key = WordKey(text + i, WordLength(text + i));
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
      keys.push_back(key);
  }
  return keys;
}

}  // namespace

void ConnectedSet::Insert(std::unordered_map<uint64_t, Bucket>& index,
                          uint64_t key, int slot, Abonent* member) {
  Bucket& bucket = index[key];
  auto at = std::lower_bound(
      bucket.begin(), bucket.end(), slot,
      [](const std::pair<int, Abonent*>& e, int s) { return e.first < s; });
  bucket.insert(at, {slot, member});
}

void ConnectedSet::Erase(std::unordered_map<uint64_t, Bucket>& index,
                         uint64_t key, Abonent* member) {
  auto found = index.find(key);
  if (found == index.end()) return;
  Bucket& bucket = found->second;
  for (auto e = bucket.begin(); e != bucket.end(); ++e) {
    if (e->second == member) {
      bucket.erase(e);
      break;
    }
  }
  if (bucket.empty()) index.erase(found);
}

int ConnectedSet::SlotOf(const Abonent* member) const {
  if (member == nullptr) return -1;
  const int slot = member->connectedSlot;
  if (slot < 0 || slot >= Capacity() || At(slot) != member) return -1;
  return slot;
}

void ConnectedSet::IndexName(Abonent* member, int slot) {
  Entry& entry = entries_[slot];
  entry.nameKeys = NameKeys(member->fullName);
  for (uint64_t key : entry.nameKeys) Insert(names_, key, slot, member);
}

void ConnectedSet::UnindexName(Abonent* member, int slot) {
  Entry& entry = entries_[slot];
  for (uint64_t key : entry.nameKeys) Erase(names_, key, member);
  entry.nameKeys.clear();
}

void ConnectedSet::Add(Abonent* member) {
  if (member == nullptr || SlotOf(member) >= 0) return;
  const int slot = set_.Add(member);
  member->connectedSlot = slot;
  if (entries_.size() < static_cast<std::size_t>(Capacity())) {
    entries_.resize(Capacity());
    busy_.resize(Capacity(), 0);
  }
  // A new session has its greeting queued.
  busy_[slot] = 1;
  entries_[slot].peerKey = PeerKey(member->link.address, member->link.port);
  Insert(peers_, entries_[slot].peerKey, slot, member);
  IndexName(member, slot);
}

void ConnectedSet::Remove(Abonent* member) {
  const int slot = SlotOf(member);
  if (slot < 0) return;
  Erase(peers_, entries_[slot].peerKey, member);
  UnindexName(member, slot);
  busy_[slot] = 0;
  member->connectedSlot = -1;
  set_.Remove(member);
}

bool ConnectedSet::Contains(const Abonent* member) const {
  return SlotOf(member) >= 0;
}


void ConnectedSet::Renamed(Abonent* member) {
  const int slot = SlotOf(member);
  if (slot < 0) return;
  UnindexName(member, slot);
  IndexName(member, slot);
}

Abonent* ConnectedSet::FindPeer(uint32_t address, uint16_t port,
                                uint32_t word) const {
  auto found = peers_.find(PeerKey(address, port));
  if (found == peers_.end()) return nullptr;
  for (const auto& e : found->second) {
    Abonent* r = e.second;
    if (r->link.address == address && r->link.port == port &&
        (r->link.SessionWord() & ~kLinkFlagMask) == word)
      return r;
  }
  return nullptr;
}

Abonent* ConnectedSet::FindName(const char* destination) const {
  auto found = names_.find(WordKey(destination, WordLength(destination)));
  if (found == names_.end()) return nullptr;
  for (const auto& e : found->second) {
    Abonent* r = e.second;
    if (!r->fullName.empty() &&
        FindInList(r->fullName.c_str(), destination) != nullptr)
      return r;
  }
  return nullptr;
}

void ConnectedSet::MarkBusy(const Abonent* member) {
  const int slot = SlotOf(member);
  if (slot >= 0) busy_[slot] = 1;
}

int ConnectedSet::NextBusy(int from) const {
  const int end = static_cast<int>(busy_.size());
  if (from >= end) return Capacity();
  const void* at = std::memchr(&busy_[from], 1, end - from);
  if (at == nullptr) return Capacity();
  return static_cast<int>(static_cast<const uint8_t*>(at) - busy_.data());
}

}  // namespace qv

#include "foundation/address_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/bounded_copy.h"
#include "foundation/failure.h"
#include "foundation/word_list.h"
#include "platform/net_address.h"

namespace qv {

namespace {

// "Bad IP: " and a word: the word is cut to what fits the failure text.
[[noreturn]] void RaiseBadIp(const char* word) {
  char text[Failure::kTextSize - 28];
  std::snprintf(text, sizeof text, "Bad IP: %.90s", word);
  throw Failure(text);
}

// A host name or dotted address in network order; kNoAddress when it is
// neither.
uint32_t ResolveWord(const char* word) {
  if (word[0] == 0) return kNoAddress;
  uint32_t address = kNoAddress;
  if (ResolveHost(word, &address)) return address;
  return ParseDottedAddress(word);
}

// The mask of the n lowest bits, for 1 <= n <= 32; else 0.
uint32_t LowBits(long n) {
  if (n < 1 || n > 32) return 0;
  if (n == 32) return 0xFFFFFFFFu;
  return (1u << n) - 1u;
}

}  // namespace

void ParseAddressList(AddressList* list, const char* text) {
  if (text == nullptr || *text == 0) return;
  char copy[kAddressListTextSize];
  CopyText(copy, sizeof copy, text);
  WordList words;
  int count = words.Split(copy, " :", true);
  if (count == 0) throw Failure("Addr: No IP given");
  for (int i = 0; i < count && i < kAddressEntries; ++i) {
    // The words point into `copy`, which cutting made writable per word.
    char* word = const_cast<char*>(words.Word(i));
    uint32_t mask = 0;
    if (char* slash = std::strchr(word, '/')) {
      *slash = 0;
      mask = LowBits(std::strtol(slash + 1, nullptr, 10));
    }
    uint32_t address = ResolveWord(word);
    list->address[i] = address;
    list->mask[i] = mask;
    if (address == 0xFFFFFFFFu || (address == 0 && mask != 0)) RaiseBadIp(word);
  }
}

}  // namespace qv

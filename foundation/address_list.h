// The list of up to four IPv4 addresses with masks that a server slot (its
// server's address) and a registry record (the addresses a node may log in
// from) keep, and its parser.  Pure functions; no shared state beyond the
// platform's host resolver.
#ifndef QV_FOUNDATION_ADDRESS_LIST_H
#define QV_FOUNDATION_ADDRESS_LIST_H

#include <cstdint>

namespace qv {

// Entries of an address list.
constexpr int kAddressEntries = 4;
// Longest address text read: 511 characters.
constexpr int kAddressListTextSize = 512;

// Addresses and masks in network order: the lowest byte of each word is the
// first byte of the address, and the masks apply to that word as it stands.
struct AddressList {
  uint32_t address[kAddressEntries];
  uint32_t mask[kAddressEntries];
};

// Fills `list` from words separated by blanks, ':' or tabs, each an address
// or host name optionally followed by "/n" (mask of the n lowest bits,
// 1..32, else 0).  An empty text leaves the list as it is.  Entries beyond
// the words given keep their values.  Raises Failure("Addr: No IP given")
// for a text with no word, and Failure("Bad IP: <word>") for a word that
// does not resolve or resolves to 0 with a mask.  A text longer than 511
// characters is read up to 511.
void ParseAddressList(AddressList* list, const char* text);

}  // namespace qv

#endif  // QV_FOUNDATION_ADDRESS_LIST_H

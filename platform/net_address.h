// IPv4 addresses: host names, dotted text and byte order.  Addresses and
// ports are kept in network byte order everywhere in the system; these are
// the only conversions.  A port provides: resolution of a host name, the
// local host's name, dotted text both ways, and the byte-order swaps of
// ports.  All are pure.
#ifndef QV_PLATFORM_NET_ADDRESS_H
#define QV_PLATFORM_NET_ADDRESS_H

#include <cstddef>
#include <cstdint>

namespace qv {

// The "no address" result of ParseDottedAddress (all bits set, as the
// classic converter gives; the text "255.255.255.255" gives it as well).
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

// Resolves a host name, or a dotted address, to the first IPv4 address
// (network order) stored in *address.  False when the name is unknown or
// empty; *address is then left as it was.
bool ResolveHost(const char* name, uint32_t* address);

// Reads a dotted IPv4 text "a.b.c.d" into network order; kNoAddress when it
// is not one.
uint32_t ParseDottedAddress(const char* text);

// Writes the local host's name into dst (room for `size` bytes, cut to fit
// and NUL-terminated).  False on failure (dst then holds "").
bool LocalHostName(char* dst, std::size_t size);

// Longest dotted text "255.255.255.255" and its NUL.
constexpr std::size_t kAddressTextSize = 16;

// Writes the dotted text of an address (network order) into dst, which
// holds at least kAddressTextSize bytes.  Returns dst.
char* FormatAddress(uint32_t address, char* dst);

// Byte order of ports between host and network (big-endian).
uint16_t HostToNet16(uint16_t value);
uint16_t NetToHost16(uint16_t value);

}  // namespace qv

#endif  // QV_PLATFORM_NET_ADDRESS_H

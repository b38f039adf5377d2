#include "platform/net_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace qv {

namespace {

// Room for a host name: Linux allows 64 bytes (HOST_NAME_MAX), other
// systems up to 255; the last byte is kept for the NUL.
constexpr std::size_t kHostNameRoom = 256;

}  // namespace

bool ResolveHost(const char* name, uint32_t* address) {
  if (name == nullptr || *name == 0 || address == nullptr) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
    return false;
  bool ok = false;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
      sockaddr_in in;
      std::memcpy(&in, a->ai_addr, sizeof in);
      *address = in.sin_addr.s_addr;
      ok = true;
      break;
    }
  }
  ::freeaddrinfo(found);
  return ok;
}

uint32_t ParseDottedAddress(const char* text) {
  if (text == nullptr) return kNoAddress;
  in_addr a{};
  if (::inet_pton(AF_INET, text, &a) != 1) return kNoAddress;
  return a.s_addr;
}

bool LocalHostName(char* dst, std::size_t size) {
  if (dst == nullptr || size == 0) return false;
  char name[kHostNameRoom];
  if (::gethostname(name, sizeof name - 1) != 0) {
    dst[0] = 0;
    return false;
  }
  name[sizeof name - 1] = 0;
  std::snprintf(dst, size, "%s", name);
  return true;
}

char* FormatAddress(uint32_t address, char* dst) {
  // The bytes of a network-order word are the dotted parts in order.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
  std::snprintf(dst, kAddressTextSize, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return dst;
}

uint16_t HostToNet16(uint16_t value) { return htons(value); }
uint16_t NetToHost16(uint16_t value) { return ntohs(value); }

}  // namespace qv

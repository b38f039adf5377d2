/*
 * Checks address parsing, formatting, host lookup and port byte order. Addresses travel as 32-bit
 * values in network order, so tests compare them with htonl or look at single bytes, which holds
 * on hosts of either byte order.
 */
#include "platform/net_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

namespace qv {
namespace {

TEST(NetAddressTest, DottedTextReadsIntoNetworkOrder) {
  uint32_t a = ParseDottedAddress("127.0.0.1");
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&a);
  EXPECT_EQ(b[0], 127);
  EXPECT_EQ(b[3], 1);
  EXPECT_EQ(a, htonl(0x7F000001));
}

TEST(NetAddressTest, BadDottedTextsGiveNoAddress) {
  // All four parts are required: "1.2.3" is refused here, though inet_aton would accept it.
  for (const char* text : {"", "1.2.3", "1.2.3.256", "a.b.c.d", "1.2.3.4x"})
    EXPECT_EQ(ParseDottedAddress(text), kNoAddress) << text;
  EXPECT_EQ(ParseDottedAddress(nullptr), kNoAddress);
}

TEST(NetAddressTest, FormatIsTheInverseOfParse) {
  for (const char* text : {"127.0.0.1", "10.20.30.40", "255.255.255.0"}) {
    char out[kAddressTextSize];
    EXPECT_STREQ(FormatAddress(ParseDottedAddress(text), out), text);
  }
}

TEST(NetAddressTest, ResolveTakesDottedTextAndLeavesOutputOnFailure) {
  uint32_t a = 0;
  ASSERT_TRUE(ResolveHost("127.0.0.1", &a));
  EXPECT_EQ(a, htonl(0x7F000001));
  // A nonzero start value shows that neither failed lookup writes to the output.
  uint32_t kept = 12345;
  EXPECT_FALSE(ResolveHost("", &kept));
  EXPECT_FALSE(ResolveHost("no-such-host.invalid", &kept));
  EXPECT_EQ(kept, 12345u);
}

TEST(NetAddressTest, HostNameIsCutToTheBuffer) {
  char name[256];
  ASSERT_TRUE(LocalHostName(name, sizeof name));
  EXPECT_GT(std::strlen(name), 0u);
  // Room for two characters and the terminator; a longer host name is cut and the call still
  // succeeds.
  char small[3];
  ASSERT_TRUE(LocalHostName(small, sizeof small));
  EXPECT_LE(std::strlen(small), 2u);
  EXPECT_EQ(std::strncmp(small, name, std::strlen(small)), 0);
}

TEST(NetAddressTest, ByteOrderIsBigEndianOnTheWire) {
  uint16_t port = HostToNet16(0x1234);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&port);
  EXPECT_EQ(b[0], 0x12);
  EXPECT_EQ(b[1], 0x34);
  EXPECT_EQ(NetToHost16(port), 0x1234);
}

}  // namespace
}  // namespace qv

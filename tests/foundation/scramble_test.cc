/*
 * Checks the CRC, the key derivation built on a name and password, and the scrambling of bytes
 * with that key. Scramble XORs the data in place with the key words, so the same call both hides
 * and restores it. Known answers fix the exact output, because a round trip alone would still pass
 * if the key or the byte order changed. A made-up key with 32 different bytes shows which key byte
 * each data byte meets.
 */
#include "foundation/scramble.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace {

// Key words whose four bytes are all different, so that every output byte
// tells which key word and which byte of it it met.
const uint32_t kProbeKey[kKeyWords] = {0x03020100, 0x13121110, 0x23222120,
                                       0x33323130, 0x43424140, 0x53525150,
                                       0x63626160, 0x73727170};

TEST(Crc16Test, CheckValueOfTheNineDigits) {
  EXPECT_EQ(0x2189, Crc16(0, "123456789", 9));
}

// With length 0 the pointer's content does not matter and the initial value comes back unchanged,
// so no final inversion is applied.
TEST(Crc16Test, ZeroBytesGiveTheInitialValue) {
  EXPECT_EQ(0, Crc16(0, "", 0));
  EXPECT_EQ(0xBEEF, Crc16(0xBEEF, "x", 0));
}

// Chaining works because the result is the bare CRC state: passing it in as the next initial value
// continues where the last piece ended.
TEST(Crc16Test, PiecesChainToTheWholeValue) {
  uint16_t first = Crc16(0, "1234", 4);
  EXPECT_EQ(0x2189, Crc16(first, "56789", 5));
  // Byte by byte as well.
  uint16_t crc = 0;
  for (char c : std::string("123456789")) crc = Crc16(crc, &c, 1);
  EXPECT_EQ(0x2189, crc);
}

// Two 16-entry tables stand for the usual 256-entry one: the low table holds entries 0, 1, 2, ...
// and the high table entries 0, 16, 32, .... Any other entry is the XOR of two, such as 0x1189 ^
// 0x1081 = 0x0108 for byte 0x11.
TEST(Crc16Test, NibbleTablesBeginAsTheStandardTable) {
  const uint16_t low[4] = {0x0000, 0x1189, 0x2312, 0x329B};
  const uint16_t high[4] = {0x0000, 0x1081, 0x2102, 0x3183};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(low[i], kCrcLowNibble[i]) << i;
    EXPECT_EQ(high[i], kCrcHighNibble[i]) << i;
  }
  // The high table's entry of 128 is the polynomial itself.
  EXPECT_EQ(0x8408, kCrcHighNibble[8]);
}

TEST(MakeKeyTest, KnownAnswers) {
  struct Case {
    const char* name;
    const char* password;
    uint32_t key[kKeyWords];
  };
  // Computed independently with a bit-serial CRC over the 50-character text.
  const Case cases[] = {
      // 3 + 4 characters: the text is "abcdefg" eight times.
      {"abc",
       "defg",
       {0x54A5E154, 0x037D59B7, 0xA94A347B, 0x46DDC38F, 0xA01BA942, 0xCCA5A5DD,
        0x1B71005C, 0x1B6D0BBB}},
      {"op1",
       "kdw-tulm",
       {0x82ED429C, 0x8079195E, 0x3136647E, 0x97913939, 0xB4547731, 0x74A5F4C8,
        0x7DD81CF1, 0x96A02604}},
  };
  for (const Case& c : cases) {
    uint32_t key[kKeyWords] = {};
    EXPECT_TRUE(MakeKey(key, c.name, c.password));
    for (int i = 0; i < kKeyWords; ++i)
      EXPECT_EQ(c.key[i], key[i]) << c.name << " word " << i;
  }
}

// A name of 50 characters fills the counted text, so the passwords "x" and "y" give the same key.
TEST(MakeKeyTest, OnlyTheFirstFiftyCharactersCount) {
  std::string name(50, 'N');
  uint32_t a[kKeyWords], b[kKeyWords];
  ASSERT_TRUE(MakeKey(a, name.c_str(), "x"));
  ASSERT_TRUE(MakeKey(b, name.c_str(), "y"));
  EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
  // Two equal keys could both be wrong; the known first word rules that out.
  EXPECT_EQ(0xC324530Au, a[0]);
  // A name far beyond any work buffer is taken the same way.
  std::string longName(500, 'N');
  ASSERT_TRUE(MakeKey(b, longName.c_str(), std::string(300, 'p').c_str()));
  EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
}

TEST(MakeKeyTest, SameInputsSameKeyOneCharacterChangesIt) {
  uint32_t a[kKeyWords], b[kKeyWords], c[kKeyWords];
  MakeKey(a, "node7", "secret");
  MakeKey(b, "node7", "secret");
  MakeKey(c, "node7", "secreT");
  EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
  EXPECT_NE(0, std::memcmp(a, c, sizeof a));
}

TEST(MakeKeyTest, EmptyNameAndPasswordAreRefusedWithAZeroKey) {
  uint32_t key[kKeyWords];
  // The fill shows that a refused call overwrites the key instead of leaving the caller's old
  // bytes in it.
  std::memset(key, 0x5A, sizeof key);
  EXPECT_FALSE(MakeKey(key, "", ""));
  for (uint32_t w : key) EXPECT_EQ(0u, w);
  EXPECT_FALSE(MakeKey(key, nullptr, nullptr));
  // One of the two alone is enough to derive from.
  EXPECT_TRUE(MakeKey(key, "", "pw"));
}

// Whole groups of four bytes meet a whole key word, lowest byte first. Each byte left over moves
// on to a new word and takes its low byte, so the sixth byte meets 0x20 from word 2, not 0x11 from
// word 1.
TEST(ScrambleTest, SixBytesMeetWordZeroThenLowBytesOfWordsOneAndTwo) {
  uint8_t bytes[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  Scramble(kProbeKey, bytes, sizeof bytes);
  const uint8_t expected[6] = {0xA0 ^ 0x00, 0xA1 ^ 0x01, 0xA2 ^ 0x02,
                               0xA3 ^ 0x03, 0xA4 ^ 0x10, 0xA5 ^ 0x20};
  EXPECT_EQ(0, std::memcmp(expected, bytes, 6));
}

TEST(ScrambleTest, ThirtySixBytesWrapToKeyWordZero) {
  // Zero bytes turn into the key bytes themselves, so the result shows the key stream directly.
  std::vector<uint8_t> bytes(36, 0);
  Scramble(kProbeKey, bytes.data(), bytes.size());
  for (int j = 0; j < 36; ++j) {
    int word = (j / 4) % kKeyWords;
    EXPECT_EQ(static_cast<uint8_t>(kProbeKey[word] >> (8 * (j % 4))), bytes[j])
        << "byte " << j;
  }
  EXPECT_EQ(0x00, bytes[32]);
  EXPECT_EQ(0x03, bytes[35]);
}

// The 36 bytes are nine whole words; the six letters also cover the leftover bytes. There 'E'
// (0x45) meets the low byte 0xB7 of word 1 and gives 0xF2.
TEST(ScrambleTest, KnownAnswerWithADerivedKey) {
  uint32_t key[kKeyWords];
  MakeKey(key, "abc", "defg");
  uint8_t bytes[36];
  for (int i = 0; i < 36; ++i) bytes[i] = static_cast<uint8_t>(i);
  Scramble(key, bytes, sizeof bytes);
  const uint8_t expected[36] = {
      0x54, 0xe0, 0xa7, 0x57, 0xb3, 0x5c, 0x7b, 0x04, 0x73, 0x3d, 0x40, 0xa2,
      0x83, 0xce, 0xd3, 0x49, 0x52, 0xb8, 0x09, 0xb3, 0xc9, 0xb0, 0xb3, 0xdb,
      0x44, 0x19, 0x6b, 0x00, 0xa7, 0x16, 0x73, 0x04, 0x74, 0xc0, 0x87, 0x77};
  EXPECT_EQ(0, std::memcmp(expected, bytes, 36));
  uint8_t six[6] = {'A', 'B', 'C', 'D', 'E', 'F'};
  Scramble(key, six, 6);
  const uint8_t sixExpected[6] = {0x15, 0xa3, 0xe6, 0x10, 0xf2, 0x3d};
  EXPECT_EQ(0, std::memcmp(sixExpected, six, 6));
}

TEST(ScrambleTest, TwiceRestoresEveryLengthAndAlignment) {
  uint32_t key[kKeyWords];
  MakeKey(key, "op1", "pw");
  uint8_t original[80], work[80];
  for (int i = 0; i < 80; ++i) original[i] = static_cast<uint8_t>(i * 37 + 1);
  // The four offsets reach every alignment to a 4-byte word, and the counts run past two full
  // passes of the 32-byte key. The furthest byte touched is at index 72, inside the 80.
  for (int offset = 0; offset < 4; ++offset) {
    for (int count = 0; count <= 70; ++count) {
      std::memcpy(work, original, sizeof work);
      Scramble(key, work + offset, count);
      // A count of 0 changes nothing, and a shorter piece meets so few key bytes that they might
      // happen to be zero, so a change is asked for from one whole word on.
      if (count >= 4) {
        EXPECT_NE(0, std::memcmp(original, work, sizeof work));
      }
      Scramble(key, work + offset, count);
      ASSERT_EQ(0, std::memcmp(original, work, sizeof work))
          << offset << " " << count;
    }
  }
}

}  // namespace
}  // namespace qv

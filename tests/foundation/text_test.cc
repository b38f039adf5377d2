/*
 * Checks the small text helpers by exact result: comparing and cutting words, finding names in
 * lists, Base64, message rights, byte order and time text. The larger groups run a table of cases
 * through one loop, and a failure prints the texts of its case. Several helpers return an offset
 * or a full length while also filling a buffer, so those tests check the number and the text
 * separately. The tests share no fixture, but FormatNow reads a process-wide time that must be set
 * first.
 */
#include "foundation/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/net_address.h"

namespace qv {
namespace {

// The result is the length of the shared word, so 0 stands both for a mismatch and for two empty
// words.
TEST(TextTest, WordEqComparesWordsInPlace) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"", "", 0},
      {"_Net\n", "_Net", 4},
      {"abc def", "abc", 3},
      {"abc.def", "abc", 0},  // the dot belongs to the word
      {"Abc", "abc", 0},
      {"a:b", "a", 1},
      {"a_1", "a_1 and more", 3},
      {"abc", "abcd", 0},
      {"x*", "x-", 1},
      {"\xe0x", "\xe0x", 0},  // bytes of 128 and above end a word
      {"", "abc", 0},
  };
  for (const Case& c : cases) {
    // Each pair is compared in both orders, since the answer must not depend on which text is
    // longer.
    EXPECT_EQ(WordEq(c.a, c.b), c.result) << c.a << " / " << c.b;
    EXPECT_EQ(WordEq(c.b, c.a), c.result) << c.b << " / " << c.a;
  }
}

// For "  ab  cd" the offset is 2 spaces + 2 letters + 2 spaces = 6, the start of "cd".
TEST(TextTest, NextWordOffsetSkipsSpacesWordAndSpaces) {
  struct Case {
    const char* text;
    int offset;
  } cases[] = {
      {"  ab  cd", 6}, {"ab", 2},     {"    ", 4},
      {"", 0},         {"a\tb c", 4},  // only the space separates words here
  };
  for (const Case& c : cases)
    EXPECT_EQ(NextWordOffset(c.text), c.offset) << "'" << c.text << "'";
}

TEST(TextTest, CopyingHelpersCutToTheBufferButStepOverTheWholeWord) {
  char small[4];
  std::memset(small, '#', sizeof small);
  // The word is "word_1.x", 8 characters up to the colon. The return counts all 8 although only 3
  // fit beside the NUL, so a caller can step past the word whatever its buffer size.
  EXPECT_EQ(CopyWordChars(small, sizeof small, "word_1.x:y"), 8);
  EXPECT_STREQ(small, "wor");
  // One space, nine letters and one space make 11, the offset of "x".
  EXPECT_EQ(NextFieldWs(small, sizeof small, " longfield x"), 11);
  EXPECT_STREQ(small, "lon");

  // A buffer of one byte gets the NUL alone; of zero bytes, nothing.
  char one[1] = {'#'};
  EXPECT_EQ(CopyWordChars(one, sizeof one, "abc"), 3);
  EXPECT_EQ(one[0], 0);
  char untouched = '#';
  EXPECT_EQ(CopyWordChars(&untouched, 0, "abc"), 3);
  EXPECT_EQ(untouched, '#');

  // Exact fit is no cut.
  EXPECT_EQ(CopyWordChars(small, sizeof small, "abc"), 3);
  EXPECT_STREQ(small, "abc");
}

TEST(TextTest, TokensEndAtBlanksAndControlBytesBelow14) {
  EXPECT_EQ(TokenLength("ab cd"), 2);
  EXPECT_EQ(TokenLength("ab\tcd"), 2);
  EXPECT_EQ(TokenLength("ab\rcd"), 2);
  // The literal is split because a hex escape takes every hex digit that follows; "\x0ecd" would
  // swallow the "cd".
  EXPECT_EQ(TokenLength("ab\x0e"
                        "cd"),
            5);  // 14 and above do not end it
  // A token runs through ':' and '*', while a word stops at the colon: "a_b.c" is 5.
  EXPECT_EQ(TokenLength("a:b*"), 4);
  EXPECT_EQ(WordLength("a_b.c:d"), 5);
}

// A plain name must match a whole word, but a name ending in ':' or '!' matches the start of one.
// "op2!" is found at 8, after the 7 characters of "op1#Ab3" and a space.
TEST(TextTest, FindInListMatchesWordsOrPrefixes) {
  struct Case {
    const char* list;
    const char* name;
    int position;  // -1: not found
  } cases[] = {
      {" node1 node2", "node2", 7},
      {"node12", "node1", -1},
      {"node1", "node12", -1},
      {"host:1 other", "host:", 0},  // ':' makes it a prefix match
      {"a b c", "c", 4},
      {"a b c", "", -1},
      {"", "a", -1},
      {"   ", "a", -1},
      {"xnode1 node1", "node1", 7},
      {"ab:1 ab:2", "ab:2", 5},
      {"op1#Ab3 op2!Xy", "op2!", 8},
      {"list", "list\nrest", 0},  // the name is its first token
  };
  for (const Case& c : cases) {
    const char* found = FindInList(c.list, c.name);
    int position = found == nullptr ? -1 : static_cast<int>(found - c.list);
    EXPECT_EQ(position, c.position) << "'" << c.list << "' / " << c.name;
  }
}

TEST(TextTest, FirstWordIsAtTheStartOrAfterASpace) {
  // The x and y follow a mark rather than a space, so the first word is the z at index 6.
  const char* list = "*x -y z";
  EXPECT_EQ(FirstWord(list), list + 6);
  EXPECT_EQ(FirstWord("--"), nullptr);
  EXPECT_EQ(FirstWord(""), nullptr);
}

TEST(TextTest, NextFieldSkipsSeparatorsAndPointsAtTheNextField) {
  char field[16];
  // 1 tab + 3 letters + 2 spaces = 6, so the offset already points at "def".
  EXPECT_EQ(NextFieldWs(field, sizeof field, "\tabc  def"), 6);
  EXPECT_STREQ(field, "abc");
  EXPECT_EQ(NextFieldWs(field, sizeof field, "last  "), 6);
  EXPECT_STREQ(field, "last");
  EXPECT_EQ(NextFieldWs(field, sizeof field, " \t "), 3);
  EXPECT_STREQ(field, "");
  // The given separators replace white space: "a" and the '=' are consumed, which leaves "b;c".
  EXPECT_EQ(NextField(field, sizeof field, "a=b;c", "=;"), 2);
  EXPECT_STREQ(field, "a");
}

TEST(TextTest, SmallTextTools) {
  EXPECT_FALSE(EndsWith("a", "abc"));
  EXPECT_TRUE(EndsWith("abc", "bc"));
  EXPECT_TRUE(EndsWith("abc", ""));
  EXPECT_FALSE(EndsWith("abc", "ab"));
  EXPECT_TRUE(StartsWith("abc", ""));
  EXPECT_TRUE(StartsWith("abc", "ab"));
  EXPECT_FALSE(StartsWith("ab", "abc"));

  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank("   "));
  EXPECT_FALSE(IsBlank(" x "));
  // A tab is not blank here, although NextFieldWs skips it.
  EXPECT_FALSE(IsBlank("\t"));

  char path[] = "a/b/c";
  ReplaceChar(path, '/', '\\');
  EXPECT_STREQ(path, "a\\b\\c");
}

TEST(TextTest, Base64EncodesWithPadding) {
  struct Case {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"Man", "TWFu"}, {"M", "TQ=="},          {"Ma", "TWE="},
      {"", ""},        {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
  };
  for (const Case& c : cases) {
    char out[16];
    // strlen serves as the byte count because no case has a NUL inside.
    int n = static_cast<int>(std::strlen(c.bytes));
    EXPECT_EQ(Base64Encode(out, sizeof out, c.bytes, n),
              static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(out, c.text);
  }
  // The size includes the NUL: 3 bytes give 4 characters + 1, and 4 bytes give 8 + 1.
  static_assert(Base64Size(3) == 5 && Base64Size(4) == 9, "room");
  char cut[3];
  // As with the copying helpers, the return is the uncut length, 4, while the buffer keeps 2
  // characters and the NUL.
  EXPECT_EQ(Base64Encode(cut, sizeof cut, "Man", 3), 4);
  EXPECT_STREQ(cut, "TW");
}

TEST(TextTest, MessageClassRights) {
  EXPECT_EQ(ClassIndex("cdc"), 0);
  EXPECT_EQ(ClassIndex("ctl"), 1);
  EXPECT_EQ(ClassIndex("dkf"), 2);
  EXPECT_EQ(ClassIndex("alm\n"), 3);
  EXPECT_EQ(ClassIndex("ctlx"), -1);
  EXPECT_EQ(ClassIndex("CTL"), -1);

  // Each class owns two bits, read at 4 << (2 * index) and write just above it. For "ctl", index
  // 1, that is 0x10 | 0x20 = 0x30. Unknown letters add nothing, and an unknown class gives 0.
  EXPECT_EQ(RightsMask("ctl", "rw"), 0x30u);
  EXPECT_EQ(RightsMask("cdc", "r"), 0x4u);
  EXPECT_EQ(RightsMask("cdc", "w"), 0x8u);
  EXPECT_EQ(RightsMask("alm", "xwz"), 0x200u);
  EXPECT_EQ(RightsMask("dkf", ""), 0u);
  EXPECT_EQ(RightsMask("foo", "rw"), 0u);
  EXPECT_EQ(ReadRight("alm"), 0x100u);
  EXPECT_EQ(ReadRight("dkf"), 0x40u);
  EXPECT_EQ(ReadRight("sys"), 0u);
}

TEST(TextTest, SwapBytes32ReversesTheBytes) {
  EXPECT_EQ(SwapBytes32(0x0100007Fu), 0x7F000001u);
  EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
  EXPECT_EQ(SwapBytes32(SwapBytes32(0xDEADBEEFu)), 0xDEADBEEFu);
}

// Tests run with TZ=UTC.
TEST(TextTest, FormatTimeWritesDayFirstLocalTime) {
  char text[kTimeTextSize];
  EXPECT_EQ(FormatTime(text, 1356998405), 19);  // 2013-01-01 00:00:05
  EXPECT_STREQ(text, "01.01.2013 00:00:05");
  FormatTime(text, 1362474422);
  EXPECT_STREQ(text, "05.03.2013 09:07:02");
  // Zero is formatted as an ordinary time, not treated as "no time".
  FormatTime(text, 0);
  EXPECT_STREQ(text, "01.01.1970 00:00:00");
}

TEST(TextTest, FormatNowUsesTheProcessTime) {
  SetProcessNow(1362474422);
  EXPECT_EQ(ProcessNow(), 1362474422);
  char text[kTimeTextSize];
  EXPECT_EQ(FormatNow(text), 19);
  EXPECT_STREQ(text, "05.03.2013 09:07:02");
}

TEST(TextTest, LocalAddressFillsTheTextOrLeavesIt) {
  // Copied into a string so that the earlier text survives whatever LocalAddress() does to it.
  std::string before = LocalAddressText();
  uint32_t address = LocalAddress();
  // The outcome depends on the host, so both are accepted: a resolved address must match its text,
  // and 0 must leave the text unchanged.
  if (address != 0) {
    char text[kAddressTextSize];
    EXPECT_STREQ(LocalAddressText(), FormatAddress(address, text));
  } else {
    EXPECT_EQ(before, LocalAddressText());  // a host without a resolvable name
  }
}

}  // namespace
}  // namespace qv

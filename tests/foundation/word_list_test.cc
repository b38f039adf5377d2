// WordList splitting and the address lists of server slots.
#include "foundation/word_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/address_list.h"
#include "foundation/failure.h"

namespace qv {
namespace {

TEST(WordListTest, SplitsAtSeparatorsWithAndWithoutCutting) {
  char cut[] = "one:two  three";
  WordList words;
  ASSERT_EQ(words.Split(cut, " :", true), 3);
  EXPECT_STREQ(words.Word(0), "one");
  EXPECT_STREQ(words.Word(1), "two");
  EXPECT_STREQ(words.Word(2), "three");
  EXPECT_STREQ(words.Word(3), "");

  char kept[] = "one:two  three";
  ASSERT_EQ(words.Split(kept, " :", false), 3);
  EXPECT_STREQ(words.Word(1), "two  three");
  EXPECT_STREQ(kept, "one two  three");  // the colon became a blank
}

TEST(WordListTest, EdgeTexts) {
  struct Case {
    const char* text;
    int count;
    const char* last;  // the last word, with cutting
  } cases[] = {
      {"", 0, ""},         {"   \t ", 0, ""},
      {"\r\nword", 0, ""}, {"\tname srv1 -1\r\n", 3, "-1"},
      {"a b\nc", 2, "b"},  {"single", 1, "single"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    WordList words;
    EXPECT_EQ(words.Split(&text[0], " ", true), c.count) << c.text;
    if (c.count > 0) {
      EXPECT_STREQ(words.Word(c.count - 1), c.last) << c.text;
    }
  }
  WordList none;
  EXPECT_EQ(none.Split(nullptr, " ", true), 0);
}

// The first character of a word is never examined as a separator, so a
// separator that follows a gap stays in the word instead of making an empty
// one.
TEST(WordListTest, SeparatorRightAfterAGapStaysInTheWord) {
  for (const char* given : {"a :b", "a::b"}) {
    std::string text = given;
    WordList words;
    ASSERT_EQ(words.Split(&text[0], " :", true), 2) << given;
    EXPECT_STREQ(words.Word(0), "a") << given;
    EXPECT_STREQ(words.Word(1), ":b") << given;
  }
}

TEST(WordListTest, NumbersAndTheTwentiethWord) {
  std::string text;
  for (int i = 1; i <= 25; ++i) text += std::to_string(i) + " ";
  WordList words;
  ASSERT_EQ(words.Split(&text[0], " ", true), 20);
  EXPECT_EQ(words.Number(0), 1);
  EXPECT_EQ(words.Number(19), 20);  // the last recorded word ends at its blank
  EXPECT_EQ(words.Number(20), 0);
  char masks[] = "masks -1  1A2 ctl";
  ASSERT_EQ(words.Split(masks, " :", false), 4);
  EXPECT_EQ(words.Number(1), -1);
}

TEST(AddressListTest, ReadsAddressesAndLowBitMasks) {
  AddressList list{};
  ParseAddressList(&list, "10.0.0.5/24 10.0.1.0/24");
  EXPECT_EQ(list.address[0], 0x0500000Au);
  EXPECT_EQ(list.address[1], 0x0001000Au);
  EXPECT_EQ(list.mask[0], 0x00FFFFFFu);
  EXPECT_EQ(list.mask[1], 0x00FFFFFFu);

  struct Case {
    const char* mask;
    uint32_t value;
  } masks[] = {{"/20", 0x000FFFFFu},
               {"/8", 0xFFu},
               {"/16", 0xFFFFu},
               {"/32", 0xFFFFFFFFu},
               {"/0", 0},
               {"/33", 0},
               {"", 0}};
  for (const Case& c : masks) {
    AddressList one{};
    ParseAddressList(&one, (std::string("127.0.0.1") + c.mask).c_str());
    EXPECT_EQ(one.mask[0], c.value) << c.mask;
    EXPECT_EQ(one.address[0], 0x0100007Fu);
  }
}

TEST(AddressListTest, RefusesWhatDoesNotResolve) {
  AddressList list{};
  list.address[3] = 77;
  ParseAddressList(&list, "");  // empty: unchanged
  EXPECT_EQ(list.address[3], 77u);
  struct Case {
    const char* text;
    const char* failure;
  } cases[] = {
      {"   ", "Addr: No IP given"},
      {"no.such.host.invalid", "Bad IP: no.such.host.invalid"},
      {"0.0.0.0/8", "Bad IP: 0.0.0.0"},
  };
  for (const Case& c : cases) {
    try {
      ParseAddressList(&list, c.text);
      ADD_FAILURE() << c.text << " accepted";
    } catch (const Failure& failure) {
      EXPECT_STREQ(failure.what(), c.failure);
    }
  }
  // Entries beyond the words given keep their values.
  ParseAddressList(&list, "127.0.0.1");
  EXPECT_EQ(list.address[3], 77u);
  // An over-long text is read up to its bound, never beyond.
  std::string huge(5000, '1');
  EXPECT_THROW(ParseAddressList(&list, huge.c_str()), Failure);
}

}  // namespace
}  // namespace qv

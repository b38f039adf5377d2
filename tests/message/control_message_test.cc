// The login and drop datagrams, full names and the control texts.
#include "message/control_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/scramble.h"

namespace qv {
namespace {

// Builds the value lowest byte first, as the datagrams store it, from any address whatever its
// alignment. The first three bytes are shifted as int, which they cannot overflow. The fourth is
// widened to unsigned before its shift, since a byte of 0x80 or more moved up by 24 bits does not
// fit a signed int.
uint32_t WordAt(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A predictable generator: 1, 2, 3, ...
int counter = 0;
// Increments before returning, so the first draw after a reset is 1. The tests that expect exact
// words depend on SetUp putting the counter back to 0.
int CountingRandom() { return ++counter; }

// A full name is the login, one mark for the kind, and three characters for the host. Three Base64
// characters carry 18 bits, so of the 24 bits in the three low bytes the last six do not show: 'a'
// 'b' 'c' would be "YWJj" in full and appears here as "YWJ". Different hosts can therefore share a
// code.
TEST(FullNameTest, MarkAndHostCode) {
  struct Case {
    const char* login;
    int kind;
    uint32_t hostId;
    const char* fullName;
  } cases[] = {
      {"op1", 1, 1, "op1!AQA"},           // workstation
      {"pump3", 0, 1, "pump3#AQA"},       // plain abonent
      {"cfg1", 2, 0, "cfg1#AAA"},         // configuration server
      {"op1", 1, 0x636261, "op1!YWJ"},    // bytes 'a' 'b' 'c', lowest first
      {"op1", 1, 0xFF000000, "op1!AAA"},  // only the three lowest bytes count
  };
  for (const Case& k : cases) {
    char name[kFullNameSize];
    // The result counts the characters without the NUL, so "op1!AQA" gives 7.
    EXPECT_EQ(MakeFullName(name, sizeof name, k.login, k.kind, k.hostId),
              static_cast<int>(std::strlen(k.fullName)));
    EXPECT_STREQ(name, k.fullName);
  }
  char code[kHostCodeLength + 1];
  HostCode(0xFFFFFF, code);
  EXPECT_STREQ(code, "///");

  char small[8];
  // The buffer was never initialised, so the empty text checked next shows that a refusal itself
  // stores a NUL at the start.
  EXPECT_EQ(MakeFullName(small, sizeof small, "pump3", 0, 1), 0)
      << "9 characters and a NUL do not fit 8 bytes";
  EXPECT_STREQ(small, "");
  // "#AQA" with its NUL would fit the 8 bytes, so this refusal is about the empty login and not
  // about room.
  EXPECT_EQ(MakeFullName(small, sizeof small, "", 0, 1), 0);
}

class LoginDatagramTest : public testing::Test {
 protected:
  // Restarting the generator gives each test the same draws whatever ran before it. A key that
  // cannot be made is a fatal failure here, and the test body is then skipped.
  void SetUp() override {
    counter = 0;
    ASSERT_TRUE(MakeKey(key, "op1", "secret"));
  }
  uint32_t key[kKeyWords];
};

// Follows one login from builder to server. Bytes 0 to 3 hold a check word, 4 to 7 a sum, 8 to 35
// the scrambled block of seven words, and 36 to 63 the name under that block. Reading needs no
// key; only the sum comparison does.
TEST_F(LoginDatagramTest, BuiltDatagramPassesTheServersCheck) {
  uint8_t datagram[kLoginDatagramSize];
  uint32_t session = 0;
  ASSERT_TRUE(
      BuildLoginDatagram(datagram, key, "op1", CountingRandom, &session));
  // Word i = i + 2 r1 + (r2 << 16) with r1, r2 drawn in that order.
  EXPECT_EQ(session, 0u + 2 * 1 + (2u << 16));
  // The check word is taken over the scrambled words as sent, modulo 2^32, so it can be tested
  // before any key is known.
  EXPECT_EQ(WordAt(datagram), WordAt(datagram + 8) + WordAt(datagram + 12));
  // The sum is over the plain words. Word i uses draws 2i + 1 and 2i + 2, so the parts add up to
  // 21 + 98 + (56 << 16), which is 0x380077. The session is word 0 of the same block, 0x20002.
  uint32_t sum = 0;
  for (int i = 0; i < 7; ++i)
    sum += i + 2 * (2 * i + 1) + (static_cast<uint32_t>(2 * i + 2) << 16);
  EXPECT_EQ(WordAt(datagram + 4), sum);

  LoginRequest request;
  ASSERT_TRUE(ReadLoginDatagram(datagram, kLoginDatagramSize, &request));
  EXPECT_STREQ(request.name, "op1");
  uint32_t serverSession = 0;
  EXPECT_TRUE(LoginSumMatches(request, key, &serverSession));
  EXPECT_EQ(serverSession, session);

  uint32_t wrongKey[kKeyWords];
  ASSERT_TRUE(MakeKey(wrongKey, "op1", "secreT"));
  // Cleared first so that the session from the earlier match cannot be mistaken for one given out
  // on a mismatch. The two passwords differ only in the case of the last letter.
  serverSession = 0;
  EXPECT_FALSE(LoginSumMatches(request, wrongKey, &serverSession));
  EXPECT_EQ(serverSession, 0u);
}

TEST_F(LoginDatagramTest, MalformedDatagramsAreDropped) {
  uint8_t good[kLoginDatagramSize];
  uint32_t session;
  ASSERT_TRUE(BuildLoginDatagram(good, key, "op1", CountingRandom, &session));
  LoginRequest request;

  // Every other length, each in a heap buffer of exactly that size.
  for (int length : {0, 4, 36, 64, 65, 67, 100}) {
    // A zero length still gets one byte, to have a valid pointer. For 67 and 100 only the
    // datagram's own bytes are copied and the rest stays uninitialised, so the refusal has to come
    // from the length alone.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[length > 0 ? length : 1]);
    std::memcpy(bytes.get(), good, std::min(length, kLoginDatagramSize));
    EXPECT_FALSE(ReadLoginDatagram(bytes.get(), length, &request)) << length;
  }

  uint8_t badCheck[kLoginDatagramSize];
  std::memcpy(badCheck, good, sizeof good);
  // One flipped bit changes the check word while the two words it sums stay as they were.
  badCheck[0] ^= 1;
  EXPECT_FALSE(ReadLoginDatagram(badCheck, kLoginDatagramSize, &request));

  // A name that decodes to an empty text.
  uint8_t emptyName[kLoginDatagramSize];
  std::memcpy(emptyName, good, sizeof good);
  // The name is exclusive-ored with the block, so a byte equal to its block byte decodes to NUL.
  // The check word covers only bytes 8 to 15 and still holds, which leaves the name as the reason
  // for refusal.
  emptyName[36] = emptyName[8];
  EXPECT_FALSE(ReadLoginDatagram(emptyName, kLoginDatagramSize, &request));

  // A name field of 28 bytes without a NUL.
  uint8_t noNul[kLoginDatagramSize];
  std::memcpy(noNul, good, sizeof good);
  // Each byte decodes to 'x'. The writes go to bytes 36 to 63 and the reads to 8 to 35, so the
  // loop never uses a byte it has changed.
  for (int i = 0; i < kLoginNameSize; ++i) noNul[36 + i] = 'x' ^ noNul[8 + i];
  EXPECT_FALSE(ReadLoginDatagram(noNul, kLoginDatagramSize, &request));
}

TEST_F(LoginDatagramTest, LoginOf27CharactersFillsTheNameField) {
  const std::string longest(kLoginMaxLength, 'L');
  uint32_t longKey[kKeyWords];
  ASSERT_TRUE(MakeKey(longKey, longest.c_str(), "pw"));
  uint8_t datagram[kLoginDatagramSize];
  uint32_t session;
  ASSERT_TRUE(BuildLoginDatagram(datagram, longKey, longest.c_str(),
                                 CountingRandom, &session));
  // Equal bytes in the name and in the block mean a plain value of 0: 27 letters fill offsets 0 to
  // 26 and the NUL takes offset 27.
  EXPECT_EQ(datagram[36 + 27] ^ datagram[8 + 27], 0) << "NUL is the last byte";
  LoginRequest request;
  ASSERT_TRUE(ReadLoginDatagram(datagram, kLoginDatagramSize, &request));
  EXPECT_EQ(request.name, longest);
  EXPECT_TRUE(LoginSumMatches(request, longKey, &session));

  // With 28 letters the field would have no place left for the NUL.
  const std::string tooLong(kLoginMaxLength + 1, 'L');
  EXPECT_FALSE(BuildLoginDatagram(datagram, longKey, tooLong.c_str(),
                                  CountingRandom, &session));
  EXPECT_FALSE(
      BuildLoginDatagram(datagram, longKey, "", CountingRandom, &session));
}

// A round trip cannot notice a change made alike in builder and reader, but fixed bytes can. A
// failure here means that peers using the present encoding would no longer be understood.
TEST_F(LoginDatagramTest, BytesOnTheWireMatchAnIndependentEncoding) {
  // Made apart from this code with a bit-serial CRC for MakeKey("op1",
  // "secret"), the plain words i + 2 r1 + (r2 << 16) for r = 1, 2, 3, ...,
  // each exclusive-ored with key word i, and "op1" with its NUL, zero
  // padded, exclusive-ored word by word with the scrambled block.  The two
  // reserved bytes are left out: nothing reads them.
  const uint8_t expected[64] = {
      0xf7, 0xa3, 0xd3, 0x22, 0x77, 0x00, 0x38, 0x00, 0x1f, 0xf6, 0xa2,
      0x10, 0xd8, 0xad, 0x30, 0x12, 0xf3, 0xd0, 0x7d, 0xa3, 0xa9, 0x8d,
      0xd4, 0x05, 0xae, 0x9d, 0xf5, 0x21, 0x3c, 0x91, 0x4d, 0x4d, 0x51,
      0xda, 0x46, 0xa3, 0x70, 0x86, 0x93, 0x10, 0xd8, 0xad, 0x30, 0x12,
      0xf3, 0xd0, 0x7d, 0xa3, 0xa9, 0x8d, 0xd4, 0x05, 0xae, 0x9d, 0xf5,
      0x21, 0x3c, 0x91, 0x4d, 0x4d, 0x51, 0xda, 0x46, 0xa3};
  uint8_t datagram[kLoginDatagramSize];
  uint32_t session = 0;
  ASSERT_TRUE(
      BuildLoginDatagram(datagram, key, "op1", CountingRandom, &session));
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(expected[i], datagram[i]) << "byte " << i;
}

TEST(DropNoticeTest, BuiltNoticeIsRestored) {
  uint8_t notice[200];
  int n = BuildDropNotice(notice, sizeof notice, "srv1",
                          "Wrong password: op1 on: 10.0.0.7");
  const std::string text = "drop srv1 Wrong password: op1 on: 10.0.0.7";
  // The 20 extra bytes are the zero word in front and 16 NULs behind the text.
  ASSERT_EQ(n, static_cast<int>(text.size()) + 20);
  EXPECT_EQ(WordAt(notice), 0u);
  // The complement is computed as an int and comes out negative, so it is cut to a byte before
  // comparing.
  EXPECT_EQ(notice[4], static_cast<uint8_t>(~'d'));

  std::vector<uint8_t> received(notice, notice + n);
  char restored[128];
  EXPECT_TRUE(RestoreDropNotice(received.data(), n, restored, sizeof restored));
  EXPECT_EQ(restored, text);
}

TEST(DropNoticeTest, OnlyTheFirst80BytesOfTheTextAreComplemented) {
  const std::string reason(70 - 10, 'r');  // "drop srv1 " + 60 = 70
  uint8_t notice[200];
  int n = BuildDropNotice(notice, sizeof notice, "srv1", reason.c_str());
  ASSERT_EQ(n, 90);
  const std::string text = "drop srv1 " + reason;
  for (int i = 0; i < 86; ++i) {
    // Bytes 70 to 79 are padding inside the complemented part and go out as 0xFF; bytes 80 to 85
    // lie beyond it and stay 0. Together with the leading word that makes the 90 bytes.
    uint8_t plain = i < 70 ? static_cast<uint8_t>(text[i]) : 0;
    uint8_t expected = i < 80 ? static_cast<uint8_t>(~plain) : plain;
    ASSERT_EQ(notice[4 + i], expected) << "byte " << i;
  }
  char restored[128];
  EXPECT_TRUE(RestoreDropNotice(notice, n, restored, sizeof restored));
  EXPECT_EQ(restored, text);

  // A text that runs past the complemented part is read in clear there.
  const std::string longReason(100, 'q');
  // The text is now 110 bytes long, so its last 30 are sent as they are.
  n = BuildDropNotice(notice, sizeof notice, "srv1", longReason.c_str());
  ASSERT_EQ(n, 130);
  EXPECT_EQ(notice[4 + 85], 'q');
  EXPECT_TRUE(RestoreDropNotice(notice, n, restored, sizeof restored));
  EXPECT_EQ(restored, "drop srv1 " + longReason);
}

TEST(DropNoticeTest, ShortAndForeignDatagramsAreReadWithinTheirLength) {
  uint8_t notice[64];
  int n = BuildDropNotice(notice, sizeof notice, "s", "x");
  ASSERT_EQ(n, 28);
  // Received into a buffer of exactly n bytes: nothing past it is read.
  for (int length : {n, 12, 9, 8, 4, 0}) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[length > 0 ? length : 1]);
    std::memcpy(bytes.get(), notice, length);
    char restored[128];
    bool isDrop =
        RestoreDropNotice(bytes.get(), length, restored, sizeof restored);
    // Nine bytes are the zero word and the five of "drop ", the least that counts as a notice. At
    // length 8 the text "drop" is still handed back, but the result is false.
    EXPECT_EQ(isDrop, length >= 9) << length;
    EXPECT_EQ(std::string(restored),
              std::string("drop s x").substr(0, std::max(0, length - 4)));
  }

  // A restored text cut to the caller's room.
  char tiny[6];
  // Five characters and the NUL fill the room. Cutting the text does not change the verdict.
  EXPECT_TRUE(RestoreDropNotice(notice, n, tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "drop ");

  // A first word other than 0, or another text, is no notice.
  uint8_t other[64];
  std::memcpy(other, notice, n);
  other[0] = 1;
  char restored[128];
  EXPECT_FALSE(RestoreDropNotice(other, n, restored, sizeof restored));
  std::memcpy(other, notice, n);
  other[4] = static_cast<uint8_t>(~'D');
  EXPECT_FALSE(RestoreDropNotice(other, n, restored, sizeof restored));

  // A notice that does not fit the room given is not built.
  EXPECT_EQ(BuildDropNotice(notice, 27, "s", "x"), 0);
}

TEST(ControlTextTest, TextsAreFormattedExactly) {
  // Each formatter's result and the text it left, taken in turn.
  char text[kControlTextSize];
  struct Format {
    int length;
    std::string text;
  };
  // The formatter runs first, as the argument, and then its text is copied. A braced list is
  // evaluated from left to right, so each text is saved before the next formatter overwrites the
  // shared buffer.
  auto run = [&](int length) { return Format{length, text}; };
  Format formats[] = {
      run(NameText(text, sizeof text, "srv1", -1, 0x1A2, "")),
      run(NameText(text, sizeof text, "srv1", 12, 0xBEEF, "ctl:rw")),
      run(MasksText(text, sizeof text, -1, 0x1A2, "")),
      run(VersionText(text, sizeof text, kVersionText)),
      run(TimeText(text, sizeof text, 0x1FFFFFFFFLL)),
      run(HostIdText(text, sizeof text, 0xFFFFFFFF)),
  };
  // The hexadecimal field is padded to four places, hence two spaces before 1A2, and an empty last
  // field leaves its separator behind. The time keeps only its low 32 bits, while the host id is
  // printed as a signed number.
  const char* expected[] = {
      "name srv1 -1  1A2 ", "name srv1 12 BEEF ctl:rw",
      "masks -1  1A2 ",     "version 0.47 Oct 14 2013 15:09:26",
      "time 4294967295",    "hostid -1",
  };
  for (std::size_t i = 0; i < sizeof formats / sizeof formats[0]; ++i) {
    EXPECT_EQ(formats[i].text, expected[i]);
    EXPECT_EQ(formats[i].length, static_cast<int>(std::strlen(expected[i])));
  }

  char small[8];
  // "hostid -1" needs 10 bytes with its NUL. The formatter reports lack of room with -1, where
  // MakeFullName uses 0.
  EXPECT_EQ(HostIdText(small, sizeof small, 0xFFFFFFFF), -1);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(sizeof kAttachText, static_cast<std::size_t>(kAttachLength));
}

// "attached" counts even on its own, but "youre" alone and "names x" do not, so those words need
// their following space. Case matters.
TEST(ControlTextTest, NodeRecognisesPrefixesInOrder) {
  struct Case {
    const char* text;
    NodeControl control;
  } cases[] = {
      {"youre op1!AQA", NodeControl::kYoure},
      {"attached op1!AQA", NodeControl::kAttached},
      {"attached", NodeControl::kAttached},
      {"detach op1!AQA", NodeControl::kDetach},
      {"masks -1 1A2 ", NodeControl::kMasks},
      {"name srv1 -1  1A2 ", NodeControl::kName},
      {"version 0.47", NodeControl::kVersion},
      {"time 12345", NodeControl::kTime},
      {"youre", NodeControl::kNone},
      {"names x", NodeControl::kNone},
      {"Time 1", NodeControl::kNone},
      {"", NodeControl::kNone},
  };
  for (const Case& k : cases)
    EXPECT_EQ(ClassifyNodeControl(k.text), k.control) << k.text;
}

// Here the word must end at a space or at the end of the text: "hostid" alone is accepted,
// "hostids 1" and "info.x" are not. A leading space is not skipped.
TEST(ControlTextTest, ServerRecognisesWholeFirstWords) {
  struct Case {
    const char* text;
    ServerControl control;
  } cases[] = {
      {"hostid 1", ServerControl::kHostId},
      {"hostid", ServerControl::kHostId},
      {"attach", ServerControl::kAttach},
      {"echo hello", ServerControl::kEcho},
      {"version 0.47", ServerControl::kVersion},
      {"info some text", ServerControl::kInfo},
      {"hostids 1", ServerControl::kNone},
      {"info.x", ServerControl::kNone},
      {"Echo x", ServerControl::kNone},
      {" echo x", ServerControl::kNone},
      {"", ServerControl::kNone},
  };
  for (const Case& k : cases)
    EXPECT_EQ(ClassifyServerControl(k.text), k.control) << k.text;
}

}  // namespace
}  // namespace qv

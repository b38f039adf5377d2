// The frame builder and parser: the layout, the limits a receiver enforces,
// and that no input makes the parser touch bytes outside the frame.
#include "message/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qvnode.h"

namespace qv {
namespace {

// Stores the value lowest byte first over bytes that must already exist; the string is not grown.
// Callers make sure of at least 12 bytes before writing a head word.
void PutWord(std::string& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A frame written by hand: head words, then the lettered part as given,
// then the data.
std::string RawFrame(uint32_t length, uint32_t seq, uint32_t piece,
                     const std::string& lettered, const std::string& data) {
  // The twelve zero bytes give PutWord its room. The length is written as given and never compared
  // with the data, which lets a test state a wrong one.
  std::string s(12, '\0');
  PutWord(s, 0, length);
  PutWord(s, 4, seq);
  PutWord(s, 8, piece);
  return s + lettered + data;
}

// Twelve head bytes, eleven lettered and five of data make 28, and the stated length agrees with
// "hello", so only the piece number can make this frame bad.
std::string GoodFrame(uint32_t piece = 0) {
  return RawFrame(5, 7, piece, "CT\nDB\nSA\nN\n", "hello");
}

// Parses a copy in a heap buffer of exactly size + 1 bytes (the one spare
// byte), so that the sanitizer build sees any access outside it.
struct Parsed {
  bool good;
  // Settled inside Parse while the buffer still exists, because the view's pointers dangle once it
  // is freed. It stays false for a bad frame.
  bool inside;  // a good view points into the frame, data up to its end
  std::vector<char> bytes;  // the buffer after parsing
};

// A negative size stands for the whole frame. The helper therefore cannot pass a negative size on
// to the parser; that case has a test of its own.
Parsed Parse(const std::string& frame, bool terminate, int size = -1) {
  if (size < 0) size = static_cast<int>(frame.size());
  Parsed p{};
  std::unique_ptr<char[]> buffer(new char[size + 1]);
  std::memcpy(buffer.get(), frame.data(), size);
  // A known value in the spare byte lets CheckWrites see whether the parser wrote there.
  buffer[size] = 'x';
  // Bad frames are reported on standard error, and the loops below make thousands of them. The
  // capture must be ended before another one starts, so it encloses just this call.
  testing::internal::CaptureStderr();
  QVMsg view{};
  p.good = QVMsgParse(&view, buffer.get(), size, terminate) != nullptr;
  testing::internal::GetCapturedStderr();
  p.bytes.assign(buffer.get(), buffer.get() + size + 1);
  if (p.good) {
    const char* begin = buffer.get();
    const char* end = begin + size;
    // A field is either the shared empty text or lies behind the 12 head bytes and before the end
    // of the frame.
    auto in = [&](const char* field) {
      return field == kEmptyText || (field >= begin + 12 && field < end);
    };
    p.inside = in(view.author) && in(view.destination) && in(view.source) &&
               in(view.type) && view.data + view.length == end;
  }
  return p;
}

TEST(FrameTest, BuildsTheHeadOfAOneLetterMessage) {
  char head[kHeadBufferSize];
  int n = QVMsgBuild(head, 0, "B", "A", "T", nullptr, 9, 5);
  // Twelve head bytes and the eleven of the four lines; the data is not part of what the builder
  // writes and is appended by the caller.
  ASSERT_EQ(n, 23);
  std::string frame(head, n);
  frame += "hello";
  ASSERT_EQ(frame.size(), 28u);
  EXPECT_EQ(frame, RawFrame(5, 9, 0, "CT\nDB\nSA\nN\n", "hello"));

  std::vector<char> buffer(frame.begin(), frame.end());
  // The parser needs one byte beyond the frame when it terminates, since the data runs up to the
  // last byte and its NUL goes behind it, here at index 28.
  buffer.push_back('x');
  QVMsg view{};
  view.server = 3;
  ASSERT_EQ(QVMsgParse(&view, buffer.data(), 28, true), &view);
  EXPECT_EQ(view.length, 5);
  EXPECT_EQ(view.seq, 9u);
  EXPECT_EQ(view.piece, 0u);
  EXPECT_EQ(view.server, 3) << "the parser leaves the server number alone";
  EXPECT_EQ(view.data, buffer.data() + 23);
  EXPECT_STREQ(view.data, "hello");
  EXPECT_EQ(buffer[28], 0) << "NUL after the last data byte";
  EXPECT_STREQ(view.type, "T");
  EXPECT_STREQ(view.destination, "B");
  EXPECT_STREQ(view.source, "A");
  EXPECT_STREQ(view.author, "");
}

TEST(FrameTest, AuthorLineOnlyWhenGivenAndNotEmpty) {
  char head[kHeadBufferSize];
  int plain = QVMsgBuild(head, 0, "B", "A", "T", "", 1, 1);
  EXPECT_EQ(std::string(head + 12, plain - 12), "CT\nDB\nSA\nN\n");
  // The author adds its letter, three characters and a line feed, so the head grows from 23 to 28
  // bytes.
  int withAuthor = QVMsgBuild(head, 0, "B", "A", "T", "op1", 1, 1);
  EXPECT_EQ(std::string(head + 12, withAuthor - 12), "CT\nDB\nSA\nAop1\nN\n");

  std::string frame = std::string(head, withAuthor) + "z";
  std::vector<char> buffer(frame.begin(), frame.end());
  buffer.push_back(0);
  QVMsg view{};
  ASSERT_NE(QVMsgParse(&view, buffer.data(), frame.size(), true), nullptr);
  EXPECT_STREQ(view.author, "op1");
}

TEST(FrameTest, BuildRefusesEmptyNamesAndHeadsThatDoNotFit) {
  char head[kHeadBufferSize];
  EXPECT_EQ(QVMsgBuild(head, 0, "B", "A", "", nullptr, 1, 1), 0);
  EXPECT_EQ(QVMsgBuild(head, 0, "", "A", "T", nullptr, 1, 1), 0);
  EXPECT_EQ(QVMsgBuild(head, 0, "B", "", "T", nullptr, 1, 1), 0);
  EXPECT_EQ(QVMsgBuild(head, 0, "B", nullptr, "T", nullptr, 1, 1), 0);

  // A head of exactly 23 bytes fits 23 bytes of room, not 22; nothing is
  // written past the room given.
  char small[24];
  std::memset(small, '#', sizeof small);
  // The '#' at index 22 is the first byte outside the room, so it must survive the refusal. With
  // room for 23 the same holds for index 23.
  EXPECT_EQ(QVMsgBuild(small, 0, "B", "A", "T", nullptr, 1, 1, 22), 0);
  EXPECT_EQ(small[22], '#');
  EXPECT_EQ(QVMsgBuild(small, 0, "B", "A", "T", nullptr, 1, 1, 23), 23);
  EXPECT_EQ(small[23], '#');
  std::string longName(400, 'n');
  // No room is passed here, so the default limit has to refuse the long name.
  EXPECT_EQ(QVMsgBuild(head, 0, longName.c_str(), "A", "T", nullptr, 1, 1), 0);
}

TEST(FrameTest, ReceiverLimits) {
  const std::string c = "CT\nDB\nSA\n";
  // Lettered part of exactly 100 bytes: a 'C' line padded so that the "N"
  // line ends on byte 100.
  const std::string pad100 = "C" + std::string(90, 't') + "\nDB\nSA\nN\n";
  ASSERT_EQ(pad100.size(), 100u);
  const std::string pad101 = "C" + std::string(91, 't') + "\nDB\nSA\nN\n";
  struct Case {
    const char* what;
    std::string frame;
    bool good;
  } cases[] = {
      {"plain", GoodFrame(), true},
      {"length 0", RawFrame(0, 1, 0, c + "N\n", ""), false},
      {"negative length", RawFrame(0xFFFFFFFF, 1, 0, c + "N\n", "x"), false},
      {"data one short", RawFrame(6, 1, 0, c + "N\n", "hello"), false},
      {"data one past", RawFrame(4, 1, 0, c + "N\n", "hello"), false},
      {"length near 2^31", RawFrame(0x7FFFFFFF, 1, 0, c + "N\n", "x"), false},
      {"piece 30", GoodFrame(30), true},
      {"piece 31", GoodFrame(31), false},
      {"last of 30 pieces", GoodFrame(0x8000001E), true},
      {"last piece 31", GoodFrame(0x8000001F), false},
      {"lettered part of 100 bytes", RawFrame(1, 1, 0, pad100, "x"), true},
      {"lettered part of 101 bytes", RawFrame(1, 1, 0, pad101, "x"), false},
      {"line led by B", RawFrame(1, 1, 0, "Bx\n" + c + "N\n", "x"), false},
      {"empty line", RawFrame(1, 1, 0, "CT\n\nDB\nSA\nN\n", "x"), false},
      {"text after N", RawFrame(1, 1, 0, c + "Nx\n", "x"), false},
      {"no D line", RawFrame(1, 1, 0, "CT\nSA\nN\n", "x"), false},
      {"empty D line", RawFrame(1, 1, 0, "CT\nD\nSA\nN\n", "x"), false},
      {"empty source", RawFrame(1, 1, 0, "CT\nDB\nS\nN\n", "x"), false},
      {"no type", RawFrame(1, 1, 0, "DB\nSA\nN\n", "x"), false},
      {"no N line", RawFrame(1, 1, 0, c, "x"), false},
      {"no line feed at all", RawFrame(1, 1, 0, "CTDBSAN", "x"), false},
      {"head only", RawFrame(1, 1, 0, "", ""), false},
      {"lines before A, C, D, S any order",
       RawFrame(1, 1, 0, "SA\nAq\nDB\nCT\nN\n", "x"), true},
  };
  // Both ways of parsing must reach the same verdict. The piece limit applies to the number
  // without its top bit: 0x8000001E is piece 30 with the last flag and passes, 0x8000001F is piece
  // 31 and fails.
  for (const Case& k : cases) {
    EXPECT_EQ(Parse(k.frame, true).good, k.good) << k.what;
    EXPECT_EQ(Parse(k.frame, false).good, k.good) << k.what << " untouched";
  }
}

// A repeated letter is not an error; the later line replaces the value of the earlier one.
TEST(FrameTest, LetterGivenTwiceCountsWithItsLastLine) {
  std::string frame = RawFrame(1, 1, 0, "Cone\nDB\nSA\nCtwo\nN\n", "x");
  std::vector<char> buffer(frame.begin(), frame.end());
  buffer.push_back(0);
  QVMsg view{};
  ASSERT_NE(QVMsgParse(&view, buffer.data(), frame.size(), true), nullptr);
  EXPECT_STREQ(view.type, "two");
}

TEST(FrameTest, UntouchedParseLeavesBytesAndEndsFieldsAtLineFeed) {
  std::string frame = RawFrame(5, 1, 0, "C_Net\nD_Net\nSop1!AQA\nN\n", "hello");
  std::vector<char> buffer(frame.begin(), frame.end());
  buffer.push_back('x');
  // Kept to compare every byte, the spare one included. With no NULs written, the fields run on
  // into the following lines, so they must be read with FieldLength and FieldEquals and not with
  // the C string functions.
  std::vector<char> before = buffer;
  QVMsg view{};
  ASSERT_NE(QVMsgParse(&view, buffer.data(), frame.size(), false), nullptr);
  EXPECT_EQ(buffer, before);
  EXPECT_EQ(FieldLength(view.destination), 4u);
  EXPECT_TRUE(FieldEquals(view.destination, "_Net"));
  EXPECT_TRUE(FieldEquals(view.source, "op1!AQA"));
  // The comparison covers the whole field up to its line feed, so a mere beginning does not match.
  EXPECT_FALSE(FieldEquals(view.source, "op1"));
  EXPECT_EQ(view.data, buffer.data() + frame.size() - 5);
}

TEST(FrameTest, BadFrameIsReportedOnStandardError) {
  // The head claims 9 bytes of data where 5 follow. The lines themselves are sound, which is why
  // the report can name the seq, source and type.
  std::string frame = RawFrame(9, 42, 0, "Cctl\nDB\nSop1\nN\n", "hello");
  std::vector<char> buffer(frame.begin(), frame.end());
  buffer.push_back(0);
  QVMsg view{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(QVMsgParse(&view, buffer.data(), frame.size(), false), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "QVMsgParse=BAD=42,op1,ctl]\n");

  testing::internal::CaptureStderr();
  // Five bytes do not hold a whole head, so the report shows 0 and empty texts. The view is the
  // one used before, and nothing of the earlier frame appears.
  EXPECT_EQ(QVMsgParse(&view, buffer.data(), 5, false), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "QVMsgParse=BAD=0,,]\n");
}

TEST(FrameTest, FromServerOnlyForExactlyNet) {
  struct Case {
    const char* source;
    int expected;
  } cases[] = {{"_Net", 1}, {"_Net2", 0}, {"_net", 0}, {"_NET", 0},
               {"_Ne", 0},  {"", 0},      {"op1", 0}};
  for (const Case& k : cases) {
    QVMsg view{};
    view.source = k.source;
    EXPECT_EQ(QVMsgIsFromServer(&view), k.expected) << k.source;
  }
  QVMsg untouched{};
  // As left by a parse that does not terminate: the source ends at the line feed and still has to
  // match.
  untouched.source = "_Net\nN\n";
  EXPECT_EQ(QVMsgIsFromServer(&untouched), 1);
}

TEST(FrameTest, AccessorsReadTheViewAndTolerateNull) {
  std::string frame =
      RawFrame(5, 77, 0, "Cctl\nDop2\nSop1#AQA\nAboss\nN\n", "hello");
  std::vector<char> buffer(frame.begin(), frame.end());
  buffer.push_back(0);
  QVMsg view{};
  // Set by hand because the parser does not fill it in. A null message, tried further down, gives
  // the same empty texts and zeros as a message without content.
  view.server = 4;
  ASSERT_NE(QVMsgParse(&view, buffer.data(), frame.size(), true), nullptr);
  EXPECT_STREQ(QVMsgGetType(&view), "ctl");
  EXPECT_STREQ(QVMsgGetDesti(&view), "op2");
  EXPECT_STREQ(QVMsgGetSource(&view), "op1#AQA");
  EXPECT_STREQ(QVMsgGetAuthor(&view), "boss");
  EXPECT_STREQ(QVMsgGetData(&view), "hello");
  EXPECT_EQ(QVMsgGetLength(&view), 5);
  EXPECT_EQ(QVMsgGetSeq(&view), 77u);
  EXPECT_EQ(QVMsgGetServerNumber(&view), 4);
  EXPECT_EQ(QVMsgIsFromServer(&view), 0);

  EXPECT_STREQ(QVMsgGetType(nullptr), "");
  EXPECT_STREQ(QVMsgGetData(nullptr), "");
  EXPECT_STREQ(QVMsgGetAuthor(nullptr), "");
  EXPECT_EQ(QVMsgGetLength(nullptr), 0);
  EXPECT_EQ(QVMsgGetSeq(nullptr), 0u);
  EXPECT_EQ(QVMsgIsFromServer(nullptr), 0);
}

// Checks what a parse may have done to the buffer: without terminate
// nothing; with it only line feeds became NULs and the spare byte a NUL
// (which the parser may write before it finds a frame bad at its end).
void CheckWrites(const std::string& input, const Parsed& p, bool terminate,
                 const std::string& what) {
  // The buffer copy is one byte longer than the input, so this index is the spare byte. A failed
  // ASSERT leaves only this helper, and the calling loop goes on to its next case.
  const std::size_t size = input.size();
  for (std::size_t i = 0; i < size; ++i) {
    if (p.bytes[i] == input[i]) continue;
    ASSERT_TRUE(terminate && input[i] == '\n' && p.bytes[i] == 0)
        << what << ": byte " << i << " changed";
  }
  if (p.bytes[size] != 'x') {
    ASSERT_TRUE(terminate && p.bytes[size] == 0) << what;
  }
}

void CheckView(const Parsed& p, const std::string& what) {
  // A bad frame leaves no view to judge, and its flag is false without meaning anything.
  if (p.good) {
    EXPECT_TRUE(p.inside) << what;
  }
}

TEST(FrameTest, NoInputMakesTheParserTouchBytesOutsideTheFrame) {
  char head[kHeadBufferSize];
  std::vector<std::string> seeds;
  // The seeds cover a frame with an author, one flagged as the last of two pieces, and one whose
  // lettered part is exactly at the limit of 100 bytes.
  int n = QVMsgBuild(head, 0, "op2", "op1!AQA", "ctl", "boss", 3, 11);
  seeds.push_back(std::string(head, n) + "hello world");
  n = QVMsgBuild(head, 0x80000002, "_Net", "-", "_Net", nullptr, 4, 1);
  seeds.push_back(std::string(head, n) + "x");
  seeds.push_back(
      RawFrame(1, 1, 0, "C" + std::string(90, 't') + "\nDB\nSA\nN\n", "x"));

  // Every truncation, from 0 bytes up, both ways of parsing.
  for (const std::string& seed : seeds) {
    for (std::size_t len = 0; len <= seed.size(); ++len) {
      std::string cut = seed.substr(0, len);
      for (bool terminate : {false, true}) {
        Parsed p = Parse(cut, terminate);
        // Only the whole seed is good. A cut within the first 12 bytes leaves no complete head,
        // and any later one leaves fewer bytes than the length word calls for.
        EXPECT_EQ(p.good, len == seed.size()) << "truncated to " << len;
        CheckWrites(cut, p, terminate, "truncated to " + std::to_string(len));
        CheckView(p, "truncated");
      }
    }
  }

  // Seeded random mutations: bytes changed, line feeds planted, lengths
  // and piece numbers disturbed, tails cut or grown.
  std::mt19937 random(20131014);
  for (int round = 0; round < 4000; ++round) {
    std::string frame = seeds[round % seeds.size()];
    int edits = 1 + random() % 4;
    for (int e = 0; e < edits; ++e) {
      // An earlier edit in the same round may have emptied the frame, and a remainder by zero must
      // be avoided. The edits that use this position test for an empty frame again.
      std::size_t at = frame.empty() ? 0 : random() % frame.size();
      switch (random() % 6) {
        case 0:
          if (!frame.empty()) frame[at] = static_cast<char>(random());
          break;
        case 1:
          if (!frame.empty()) frame[at] = '\n';
          break;
        case 2:
          // Small lengths stay close to the real ones, so some frames get past the first checks.
          // The size test is needed because an earlier cut may have left less than a head.
          if (frame.size() >= 12) PutWord(frame, 0, random() % 64);
          break;
        case 3:
          if (frame.size() >= 12)
            PutWord(frame, 8, random() % 40 | (random() % 2 ? 0x80000000u : 0));
          break;
        case 4:
          frame.resize(random() % (frame.size() + 1));
          break;
        case 5:
          frame.append(random() % 120, static_cast<char>(random()));
          break;
      }
    }
    // No verdict is expected, since a mutated frame may still be good. What must hold either way
    // is which bytes were written and where the view points.
    for (bool terminate : {false, true}) {
      Parsed p = Parse(frame, terminate);
      CheckWrites(frame, p, terminate, "mutation " + std::to_string(round));
      CheckView(p, "mutation " + std::to_string(round));
    }
  }
}

TEST(FrameTest, NegativeSizeIsBad) {
  QVMsg view{};
  char byte = 0;
  testing::internal::CaptureStderr();
  // Called directly, with one real byte as the buffer. A terminating NUL placed at index size
  // would land in front of it, so the size has to be refused before any write.
  EXPECT_EQ(QVMsgParse(&view, &byte, -1, true), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(byte, 0);
}

}  // namespace
}  // namespace qv

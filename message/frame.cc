/*
 * Writes the head of a message frame and parses a received frame into a view. QVMsgBuild puts the
 * lettered lines after room for three binary words, and the data is expected to follow directly;
 * QVMsgParse walks the same lines and points the view into the frame without copying. FieldLength
 * and FieldEquals let callers read those fields whether or not the parser has terminated them.
 */
#include "message/frame.h"

#include <cstdio>
#include <cstring>

#include "foundation/wire.h"

namespace qv {

// The header's extern declaration gives this const array external linkage, so all users share one
// address.
const char kEmptyText[] = "";

namespace {

bool IsEmpty(const char* text) { return text == nullptr || text[0] == 0; }

// Appends letter, text and a line feed at head[*at]; false when the line
// would not fit in headSize.
bool PutLine(char* head, std::size_t headSize, std::size_t* at, char letter,
             const char* text) {
  std::size_t n = std::strlen(text);
  // The 2 stands for the letter and the line feed. The subtraction cannot wrap because *at starts
  // within headSize and grows only after this test. Type "sys" at 12 takes 5 bytes and moves *at
  // to 17.
  if (n + 2 > headSize - *at) return false;
  head[(*at)++] = letter;
  std::memcpy(head + *at, text, n);
  *at += n;
  head[(*at)++] = '\n';
  return true;
}

// Needs non-null source and type, which QVMsgParse ensures by setting the empty text first. A
// frame that fails midway is reported with the fields found so far.
void ReportBad(const QVMsg& view) {
  // The texts end at their line feed (untouched frames) or NUL; both lie
  // inside the frame, so the lengths are bounded by it.
  std::fprintf(stderr, "QVMsgParse=BAD=%d,%.*s,%.*s]\n",
               static_cast<int>(view.seq),
               static_cast<int>(FieldLength(view.source)), view.source,
               static_cast<int>(FieldLength(view.type)), view.type);
}

}  // namespace

int QVMsgBuild(char* head, uint32_t piece, const char* destination,
               const char* source, const char* type, const char* author,
               uint32_t seq, int32_t length, std::size_t headSize) {
  if (head == nullptr || headSize < static_cast<std::size_t>(kFrameHeadSize))
    return 0;
  // Leaves room for the head words, which are written last; after a return of 0 the buffer may
  // hold some lines but no valid head.
  std::size_t at = kFrameHeadSize;
  // Each text is tested just before its line is written, in this order.
  if (IsEmpty(type) || !PutLine(head, headSize, &at, 'C', type)) return 0;
  if (IsEmpty(destination) || !PutLine(head, headSize, &at, 'D', destination))
    return 0;
  if (IsEmpty(source) || !PutLine(head, headSize, &at, 'S', source)) return 0;
  if (!IsEmpty(author) && !PutLine(head, headSize, &at, 'A', author)) return 0;
  if (!PutLine(head, headSize, &at, 'N', "")) return 0;
  WriteLe32(head, static_cast<uint32_t>(length));
  WriteLe32(head + 4, seq);
  WriteLe32(head + 8, piece);
  // Type "sys", destination "_Net", source "a" and no author give 12 + 5 + 6 + 3 + 2 = 28.
  return static_cast<int>(at);
}

QVMsg* QVMsgParse(QVMsg* view, char* frame, int size, bool terminate) {
  if (view == nullptr) return nullptr;
  view->author = kEmptyText;
  view->destination = kEmptyText;
  view->source = kEmptyText;
  view->type = kEmptyText;
  view->data = nullptr;
  if (frame == nullptr || size < kFrameHeadSize) {
    // No complete head: nothing of it is read.
    view->length = 0;
    view->seq = 0;
    view->piece = 0;
    ReportBad(*view);
    return nullptr;
  }
  view->length = static_cast<int32_t>(ReadLe32(frame));
  view->seq = ReadLe32(frame + 4);
  view->piece = ReadLe32(frame + 8);

  // A frame without data is bad as well, not just one with a negative length.
  bool bad = view->length <= 0;
  // The flag is masked off first, so 0x80000003 is tested as piece 3.
  if (!bad && view->piece != 0 && (view->piece & ~kLastPieceFlag) > kMaxPieces)
    bad = true;

  // The lettered lines must end within kLetteredLimit bytes after the head,
  // and within the bytes received.
  const int available = size - kFrameHeadSize;
  int count = 0;
  while (!bad && count < kLetteredLimit) {
    char* line = frame + kFrameHeadSize + count;
    // The search is held to the smaller of the limit left and the bytes left: with 8 bytes
    // available and 5 consumed, just 3 are searched.
    int window = kLetteredLimit - count;
    if (window > available - count) window = available - count;
    char* feed = window > 0
                     ? static_cast<char*>(std::memchr(line, '\n', window))
                     : nullptr;
    if (feed == nullptr) {
      bad = true;
      break;
    }
    const int lineLength = static_cast<int>(feed - line);
    const char** field = nullptr;
    switch (line[0]) {
      case 'A':
        field = &view->author;
        break;
      case 'C':
        field = &view->type;
        break;
      case 'D':
        field = &view->destination;
        break;
      case 'S':
        field = &view->source;
        break;
      case 'N': {
        if (lineLength != 1) {
          bad = true;
          break;
        }
        // Counts the "N" line with its feed, so it equals what QVMsgBuild returned. A head of 28
        // with length 10 needs a size of exactly 38.
        const int headBytes = kFrameHeadSize + count + lineLength + 1;
        // 64-bit sum: a length near 2^31 must not wrap.
        if (static_cast<int64_t>(headBytes) + view->length !=
            static_cast<int64_t>(size)) {
          bad = true;
          break;
        }
        view->data = frame + headBytes;
        if (terminate) frame[size] = 0;
        break;
      }
      default:
        bad = true;
        break;
    }
    // The breaks above leave only the switch. This one must come before field is used, which is
    // still null after an "N" line or an unknown letter.
    if (bad || view->data != nullptr) break;
    *field = line + 1;
    // Done line by line, so a frame that turns out bad later may already be altered. If a letter
    // repeats, its last line wins.
    if (terminate) *feed = 0;
    count += lineLength + 1;
  }

  // Catches a walk that used up the limit without an "N" line, and lines such as "S" with no text.
  // The author may be missing.
  if (!bad &&
      (view->data == nullptr || FieldLength(view->source) == 0 ||
       FieldLength(view->type) == 0 || FieldLength(view->destination) == 0))
    bad = true;
  if (bad) {
    ReportBad(*view);
    return nullptr;
  }
  return view;
}

std::size_t FieldLength(const char* field) {
  if (field == nullptr) return 0;
  std::size_t n = 0;
  while (field[n] != 0 && field[n] != '\n') ++n;
  return n;
}

bool FieldEquals(const char* field, const char* text) {
  if (field == nullptr || text == nullptr) return false;
  std::size_t n = std::strlen(text);
  // Equal lengths are required first, which keeps memcmp inside the field and stops "_Net2" from
  // matching "_Net".
  return FieldLength(field) == n && std::memcmp(field, text, n) == 0;
}

bool IsFromServer(const QVMsg& view) {
  return FieldEquals(view.source, "_Net");
}

}  // namespace qv

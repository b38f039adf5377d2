#include "netserver/frame_rules.h"

#include <cstring>

#include "commands/file_block.h"
#include "foundation/text.h"
#include "message/control_message.h"
#include "message/frame.h"
#include "netserver/abonent.h"
#include "netserver/server_state.h"

namespace qv {

namespace {

// A forged source is logged with at most this many of its characters.
constexpr std::size_t kLoggedSourceMax = 40;

// The "dir" command that changes a node's disk.
constexpr char kMkdirWord[] = "Mkdir";

// True when the frame is the whole message or the piece whose data begin
// the rebuilt one.
bool CarriesTheStart(const QVMsg& view) {
  return (view.piece & ~kLastPieceFlag) <= 1;
}

bool IsWriteRequest(const QVMsg& view) {
  FileBlock block;
  return ReadFileBlock(view.data, view.length, &block) &&
         block.code == kBlockWriteRequest;
}

// True when the data's first word is `word` (the word test of the command
// interpreters, bounded by the data's length).
bool FirstWordIs(const QVMsg& view, const char* word) {
  const std::size_t n = std::strlen(word);
  if (view.data == nullptr || view.length < static_cast<int32_t>(n))
    return false;
  if (std::memcmp(view.data, word, n) != 0) return false;
  return view.length == static_cast<int32_t>(n) || !IsWordChar(view.data[n]);
}

}  // namespace

bool SourceIsOwn(const Abonent& sender, const char* source) {
  if (source == nullptr) return false;
  const std::size_t length = FieldLength(source);
  std::size_t loginPart = 0;
  while (loginPart < length && source[loginPart] != '#' &&
         source[loginPart] != '!')
    ++loginPart;
  return loginPart == sender.login.size() &&
         sender.login.compare(0, loginPart, source, loginPart) == 0;
}

void NoteForgedSource(Abonent& sender, const char* source) {
  NetServerState& s = NetServer();
  ++sender.forgedSources;
  ++s.forgedSources;
  if (sender.lastForgedLog == s.now) return;
  sender.lastForgedLog = s.now;
  char shown[kLoggedSourceMax + 1];
  std::size_t n = source != nullptr ? FieldLength(source) : 0;
  if (n > kLoggedSourceMax) n = kLoggedSourceMax;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(source[i]);
    shown[i] = c < 32 || c == 127 ? '?' : static_cast<char>(c);
  }
  shown[n] = '\0';
  Logger::Log(kLogWarn, "%s: frame with the source \"%s\" dropped",
              sender.login.c_str(), shown);
}

int32_t RoutingRightNeeded(const QVMsg& view, bool byContent) {
  const char* type = view.type;
  const int32_t classBit = static_cast<int32_t>(RightsMask(type, "w"));
  if (classBit != 0) return classBit;
  if (WordEq(type, kFileWriteType)) return kRightCfgWrite;
  if (WordEq(type, kSysType)) return kRightAdmin;
  if (!byContent || !CarriesTheStart(view)) return 0;
  // The node serves a write request whatever file type carries it.
  if (WordEq(type, kFileReadType) && IsWriteRequest(view))
    return kRightCfgWrite;
  if (WordEq(type, kDirType) && FirstWordIs(view, kMkdirWord))
    return kRightCfgWrite;
  return 0;
}

bool MayUseServerDir(const Abonent& sender, bool byContent) {
  return !byContent || !sender.IsWorkstation() ||
         (sender.rights & kRightAdmin) != 0;
}

}  // namespace qv

/*
 * Serves and logs the messages a node receives in its configuration role. CfgHandler is the way
 * in: it hands a message to CfgMessage and turns the other events it knows into debug lines.
 * CfgMessage copies the data into a shared text, then goes by type either to a filter and a log
 * write or to an answer sent back to the source. StartCfgServer installs the handler and sets the
 * log directory. The static buffers and ReplyBuffer are reused by later calls, so all of this must
 * stay on one thread.
 */
#include "programs/cfg_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "commands/dir_command.h"
#include "commands/reply_buffer.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "foundation/word_list.h"
#include "netserver/server_state.h"
#include "node/node_state.h"
#include "platform/files.h"
#include "platform/time.h"
#include "programs/control_state.h"
#include "programs/log_file.h"
#include "programs/program_files.h"
#include "qvnode.h"
#include "transport/sockets.h"

namespace qv {

namespace {

// Through how many servers the cfgserver's messages go.
constexpr int kCfgDoubling = 3;
// Level of the handler's event lines.
constexpr int kEventLevel = kLogDebug;
// The largest message delivery hands over: a split message of 30 pieces.
constexpr std::size_t kMessageCopySize = kMaxPieces * kPieceSize + 1;
// A CRC text "%04X" and its NUL.
constexpr std::size_t kCrcTextSize = 5;
// A name of a "getconf" listing.
constexpr std::size_t kListedNameSize = 260;

char logsDirectory[kCfgPathSize] = "logs";
// The message data as a NUL-ended text the filters and the word split work
// on (delivery's data need not end where `length` says).
char messageText[kMessageCopySize];
char eventText[kCfgLogTextSize];
// QVGetServerStat writes a report of up to QV_REPORT_SIZE bytes.
char statusReport[QV_REPORT_SIZE];
char getconfAnswer[kGetconfAnswerSize];

// Skips a leading "Ok " and its word with the blanks after it.
const char* SkipOkWord(const char* text) {
  if (std::strncmp(text, "Ok ", 3) == 0) return text + NextWordOffset(text);
  return text;
}

// Takes off one mark at most: "?set" becomes "set", but "?@set" becomes "@set", which the filters
// then do not match.
const char* SkipMark(const char* text) {
  return *text == '?' || *text == '@' ? text + 1 : text;
}

// Appends a formatted entry to the answer only when it fits whole.
bool AppendWhole(char* buffer, std::size_t size, std::size_t* length,
                 const char* name, const char* crc) {
  // An entry needs room for its NUL too: "a.cfg=1A2B " is 11 characters, so 11 free bytes refuse
  // it and 12 take it.
  int n = std::snprintf(buffer + *length, size - *length, "%s=%s ", name, crc);
  if (n < 0 || static_cast<std::size_t>(n) >= size - *length) {
    // snprintf has already written the cut entry; the NUL put back here ends the answer after the
    // last whole one.
    buffer[*length] = 0;
    return false;
  }
  *length += static_cast<std::size_t>(n);
  return true;
}

// A "getconf" directory must stay inside the work directory.
bool LeavesWorkDirectory(const char* directory) {
  // The test for ".." looks at the text, not at path parts, so a name such as "a..b" is refused as
  // well.
  return std::strstr(directory, "..") != nullptr || directory[0] == '/' ||
         directory[0] == '\\';
}

int Refuse(char* out, std::size_t size, const char* label) {
  int n = std::snprintf(out, size, "?%s: wrong_data", label);
  return n < 0 ? 0 : n;
}

// Builds the path from directory, source and kind: source "st1" with kind "ctl" goes to
// "logs/st1.ctl.log" while the default directory is set.
void WriteClassLog(const char* source, const char* author, const char* kind,
                   const char* data, std::size_t length, bool control) {
  char path[kCfgPathSize];
  int n = std::snprintf(path, sizeof path, "%s/%s.%s.log", logsDirectory,
                        source, kind);
  // A cut path would name some other file, so the message is dropped instead.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return;
  WriteSourceLog(path, source, author, data, length, control);
}

void LogEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogEvent(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(eventText, sizeof eventText, format, args);
  va_end(args);
  ProcessLogger()->Write(eventText, kEventLevel);
}

}  // namespace

bool CdcFilter(const char* text) {
  const char* p = SkipMark(SkipOkWord(text));
  if (!WordEq(p, "set")) return false;
  p += NextWordOffset(p);
  switch (p[0]) {
    case 'i':
    case 'u':
      return true;
    case 'o':
      return p[1] != 'b';
    case 'c':
      return !WordEq(p, "cobr");
    default:
      return false;
  }
}

bool CtlFilter(const char* text) {
  if (text[0] == '?') return true;
  const char* p = SkipOkWord(text);
  // These are prefixes, not words: "on" also lets through a text that begins with "once".
  for (const char* start : {"off", "on", "pulse", "start", "stop"})
    if (StartsWith(p, start)) return true;
  return false;
}

bool DkfFilter(const char* text) {
  const char* p = text;
  if (WordEq(p, "Ok")) p += NextWordOffset(p);
  p = SkipMark(p);
  // This must come before the "speake" test below, which "speakerpv" would pass.
  if (WordEq(p, "speakerpv")) return false;
  if (WordEq(p, "set")) return true;
  return StartsWith(p, "dk") || StartsWith(p, "speake");
}

void SetCfgLogsDirectory(const char* directory) {
  std::snprintf(logsDirectory, sizeof logsDirectory, "%s",
                directory != nullptr ? directory : "");
}

void CfgHandler(int server, int kind, void* data) {
  if (kind == QV_KIND_MESSAGE) {
    CfgMessage(static_cast<const QVMsg*>(data));
    return;
  }
  // Messages are handled above this test because they must be served at any log level. Below it
  // only log lines are made, so a lower level saves the work of formatting them.
  if (Logger::GetLevel(ProcessLogger()) < kEventLevel) return;
  const char* text = data != nullptr ? static_cast<const char*>(data) : "";
  switch (kind) {
    case QV_KIND_CLOSED:
      LogEvent("server %d: server: %s lost", server, text);
      break;
    case QV_KIND_ADMITTED:
      // Emptied first, so that a call that writes nothing does not log the report of an earlier
      // event.
      statusReport[0] = 0;
      QVGetServerStat(server, statusReport, 0);
      LogEvent("%s", statusReport);
      break;
    case QV_KIND_APPEARED:
      LogEvent("Ser %d abons connect: %s", server, text);
      break;
    case QV_KIND_GONE:
      LogEvent("Ser %d abon lost: %s", server, text);
      break;
    default:
      break;
  }
}

void CfgMessage(const QVMsg* message) {
  if (message == nullptr) return;
  char source[kLoginSize];
  char author[kLoginSize];
  CopyWordChars(source, sizeof source, message->source);
  CopyWordChars(author, sizeof author, message->author);
  const char* type = message->type;
  // A negative length or null data counts as no data, so the cast cannot turn a negative number
  // into a huge size.
  std::size_t length = message->length > 0 && message->data != nullptr
                           ? static_cast<std::size_t>(message->length)
                           : 0;
  if (length > kMessageCopySize - 1) length = kMessageCopySize - 1;
  if (length > 0) std::memcpy(messageText, message->data, length);
  messageText[length] = 0;
  const char* data = messageText;

  if (DebugMode != 0) {
    std::fprintf(stderr, "From %s Ty:%s Au:%s L:%d\n", source, type, author,
                 message->length);
    if (DebugMode > 1) std::fprintf(stderr, " %s\n", data);
  }

  if (std::strcmp(type, "cdc") == 0) {
    if (WordEq(data, "cdstat")) {
      AnswerCdstat(message->source);
    } else if (CdcFilter(data)) {
      WriteClassLog(source, author, "cdc", data, length, false);
    }
  } else if (std::strcmp(type, "ctl") == 0) {
    // The record is updated only when the filter says no. The text ": in3 1" fails the filter, so
    // it is logged the first time, when in3 changes, and not when it comes again with the same
    // value. A text that passes the filter is logged each time and leaves the record as it was.
    if (CtlFilter(data) || ControlState::Update(SourceState(source), data)) {
      WriteClassLog(source, author, "ctl", data, length, true);
    }
  } else if (std::strcmp(type, "dkf") == 0) {
    if (DkfFilter(data))
      WriteDailyLog(logsDirectory, source, author, data, length);
  } else if (std::strcmp(type, "synfo") == 0) {
    WordList words;
    words.Split(messageText, ":", true);
    if (std::strcmp(words.Word(0), "getconf") == 0)
      AnswerGetconf(source, words.Word(1));
  }
}

int BuildGetconfAnswer(const char* directory, char* out, int outSize) {
  static const char kLabel[] = "getconf";
  std::size_t size = static_cast<std::size_t>(outSize);
  if (directory == nullptr || IsBlank(directory) ||
      LeavesWorkDirectory(directory))
    return Refuse(out, size, kLabel);
  int32_t listed = ListDirectory(kLabel, directory, true, false);
  char* listing = ReplyBuffer();
  if (listed < 0) listed = 0;
  if (listed > kReportSize) listed = kReportSize;
  listing[listed] = 0;
  // A listing that begins with '?' is the lister's error text and goes out as the whole answer.
  if (listing[0] == '?') {
    int n = std::snprintf(out, size, "%s", listing);
    // snprintf returns the length before any cut; what out really holds is at most outSize - 1.
    return n < 0 ? 0 : std::min(n, outSize - 1);
  }

  int head = std::snprintf(out, size, "Ok %s: %s: ", kLabel, directory);
  if (head < 0 || head >= outSize) return Refuse(out, size, kLabel);
  std::size_t length = static_cast<std::size_t>(head);
  const char* p = listing;
  char name[kListedNameSize];
  while (*p != 0) {
    int next = NextFieldWs(name, sizeof name, p);
    if (next <= 0) break;
    p += next;
    // Names with ".." never reach the checksum (nor would any name that
    // was cut to fit).
    if (name[0] == 0 || std::strstr(name, "..") != nullptr ||
        std::strlen(name) >= sizeof name - 1)
      continue;
    char path[kPathSize];
    int n = std::snprintf(path, sizeof path, "%s/%s", directory, name);
    if (n < 0 || n >= static_cast<int>(sizeof path)) continue;
    char crc[kCrcTextSize] = "";
    if (FileCrc(crc, path) <= 0) continue;
    // The first entry that does not fit ends the loop, so a shorter one after it is not tried.
    if (!AppendWhole(out, size, &length, name, crc)) break;
  }
  return static_cast<int>(length);
}

int AnswerGetconf(const char* source, const char* directory) {
  int n = BuildGetconfAnswer(directory, getconfAnswer, kGetconfAnswerSize);
  return QVSendMsg(source, "synfo", source, getconfAnswer, n);
}

int BuildCdstatAnswer() {
  ReplyWriter reply;
  const char* address = LocalAddressText();
  bool dotted = address[0] >= '0' && address[0] <= '9';
  char clock[kTimeTextSize];
  FormatTime(clock, CurrentTime());
  reply.ListHead("cdstat");
  reply.Format(": IP %s\n", dotted ? address : "");
  reply.Format(": netserver %s\n", NetServer().serverName);
  reply.Format(": clock %s\n", clock);
  reply.ListEnd();
  return reply.Length();
}

int AnswerCdstat(const char* source) {
  // BuildCdstatAnswer leaves its text in ReplyBuffer, so nothing that writes there may run between
  // this call and the send.
  int n = BuildCdstatAnswer();
  return QVSendMsg(source, "cdc", "", ReplyBuffer(), n);
}

void CfgUpkeep(int64_t now) { CloseIdleLogs(now); }

bool StartCfgServer(const char* login, const char* workDir) {
  QVClientIdent(SwapBytes32(LocalAddress()));
  // The handler is installed before QVStart, so events that come once the node runs find it in
  // place.
  QVInitHandler(CfgHandler);
  // The role starts as the settings name it even when the login is
  // refused; the result only tells the caller.
  bool loginTaken = QVAssignLogin(login) != 0;
  QVDoublingInit(kCfgDoubling, kCfgDoubling);
  QVStart();
  Logger::Log(kLogInfo, "Cfgserver started as: %s", login);
  std::string dir = workDir != nullptr ? workDir : "";
  for (const char* name : {"common", "logs", "notes"}) {
    // A folder that cannot be made (a work directory this user may not
    // write) is said once: what the cfgserver would keep there is lost.
    const std::string folder = WorkSubdirectory(dir, name);
    if (MakeDirectory(folder.c_str())) continue;
    // Saved at once, because StatFile may change errno before the warning is made.
    const int error = errno;
    FileStatus status{};
    // MakeDirectory may fail just because the folder is there from an earlier run; that is no
    // error.
    if (StatFile(folder.c_str(), &status) && status.isDirectory) continue;
    Logger::Log(kLogWarn, "Cfgserver: can't make the folder %s: %s",
                folder.c_str(), std::strerror(error));
  }
  // The string from WorkSubdirectory ends with this statement, which is enough because the
  // directory is copied.
  SetCfgLogsDirectory(WorkSubdirectory(dir, "logs").c_str());
  return loginTaken;
}

}  // namespace qv

#include "commands/sys_command.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "commands/dir_command.h"
#include "commands/file_root.h"
#include "commands/file_transfer.h"
#include "commands/reply_buffer.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "message/control_message.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/files.h"
#include "platform/time.h"

namespace qv {

namespace {

// The file the output of a "system" command line is sent to.
constexpr const char* kSystemOutputFile = "tmp_syst";
constexpr const char* kSystemRedirect = " >tmp_syst";
// At most this many bytes of the command's output are sent back.
constexpr int32_t kSystemOutputMax = 64512;
// A name of "Rm", "Ren" or "Rmdir" and its NUL.
constexpr int kNameSize = kCommandNameMax + 1;
static_assert(kNameSize < kPathSize, "a name as sent fits a path");
// The date part of a "clock" argument: dd?mm?yyyy.
constexpr int kClockDateLength = 10;

CommandRunner commandRunner = nullptr;

int RunCommandLine(const char* line) {
  return commandRunner != nullptr ? commandRunner(line) : RunCommand(line);
}

// What a handler is given: the whole text, its argument (after the command
// word and its blanks), the role's context, and the writer over ReplyBuffer.
struct CommandCall {
  const char* text;
  const char* argument;
  const ServiceContext& context;
  ReplyWriter& reply;
};

enum class Match { kWord, kWhole, kPrefix };

struct CommandRow {
  const char* name;
  Match match;
  bool dirReply;  // the reply is typed "dir"
  void (*handler)(CommandCall& call);
};

// Copies the next field (separated by blanks or tabs) of text into dst
// (kNameSize bytes).  Returns false, with dst empty, when the field is
// longer than kCommandNameMax characters.  *next is moved past the field
// and the separators behind it.
bool TakeName(const char** next, char* dst) {
  const char* p = *next;
  while (*p == ' ' || *p == '\t') ++p;
  const char* start = p;
  while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
  std::size_t length = static_cast<std::size_t>(p - start);
  while (*p == ' ' || *p == '\t') ++p;
  *next = p;
  if (length > static_cast<std::size_t>(kCommandNameMax)) {
    dst[0] = '\0';
    return false;
  }
  std::memcpy(dst, start, length);
  dst[length] = '\0';
  return true;
}

void SlashesToBackslashes(char* name) {
  for (; *name != '\0'; ++name)
    if (*name == '/') *name = '\\';
}

// Writes into dst (kPathSize bytes) the name to use for `name` (a name as
// sent): inside the file root when there is one, else the name itself
// (taken in the current directory).  False when it would leave the root.
bool NameToUse(const ServiceContext& context, const char* name, char* dst) {
  if (context.fileRoot == nullptr) {
    std::snprintf(dst, kPathSize, "%s", name);  // kNameSize < kPathSize
    return true;
  }
  return ResolveInRoot(dst, kPathSize, context.fileRoot, name);
}

void Boottime(CommandCall& call) {
  char when[kTimeTextSize];
  FormatTime(when, call.context.startTime);
  call.reply.OkValue("boottime", when);
}

void Log(CommandCall& call) {
  bool errorsOnly = std::strncmp(call.argument, "error", 5) == 0;
  const Logger* logger = ProcessLogger();
  if (logger == nullptr) return;
  std::size_t n =
      logger->RecentLines(ReplyBuffer(), kReportSize + 1, errorsOnly);
  call.reply.Adopt(static_cast<int32_t>(n));
}

void Rmdir(CommandCall& call) {
  const char* name = call.argument;
  if (std::strlen(name) > static_cast<std::size_t>(kCommandNameMax)) {
    call.reply.Refuse("Rmdir", "name_too_long", nullptr);
    return;
  }
  const char* root = call.context.fileRoot;
  char inRoot[kPathSize];
  bool removed = false;
  // A blank name would have the lister empty the work directory (or the
  // file root) itself.
  if (!IsBlank(name) &&
      (root == nullptr || ResolveInRoot(inRoot, sizeof inRoot, root, name))) {
    // The plain files go first (through the lister, which resolves the
    // name against the work directory); the lister's text is not sent.
    ListDirectory("Rmdir", name, true, true, root);
    removed = RemoveDirectory(root != nullptr ? inRoot : name);
  }
  call.reply.Truncate(0);
  if (removed)
    call.reply.Ok("Rmdir", name);
  else
    call.reply.Refuse("Rmdir", "can't_remove", name);
}

void Ren(CommandCall& call) {
  char from[kNameSize];
  char to[kNameSize];
  const char* next = call.argument;
  if (!TakeName(&next, from) || !TakeName(&next, to)) {
    call.reply.Refuse("Ren", "name_too_long", nullptr);
    return;
  }
  SlashesToBackslashes(from);
  SlashesToBackslashes(to);
  char fromPath[kPathSize];
  char toPath[kPathSize];
  if (from[0] != '\0' && to[0] != '\0' &&
      NameToUse(call.context, from, fromPath) &&
      NameToUse(call.context, to, toPath) && RenameFile(fromPath, toPath))
    call.reply.Ok("Ren", call.argument);
  else
    call.reply.Refuse("Ren", "can't_rename", call.argument);
}

void Rm(CommandCall& call) {
  char name[kNameSize];
  const char* next = call.argument;
  if (!TakeName(&next, name)) {
    call.reply.Refuse("Rm", "name_too_long", nullptr);
    return;
  }
  SlashesToBackslashes(name);
  char path[kPathSize];
  if (name[0] != '\0' && NameToUse(call.context, name, path) &&
      DeleteFile(path))
    call.reply.Ok("Rm", call.argument);
  else
    call.reply.Refuse("Rm", "can't_remove", call.argument);
}

void Reboot(CommandCall& call) { call.reply.Append("Ok reboot"); }

void System(CommandCall& call) {
  if (!call.context.allowSystem) {
    call.reply.Format("?%s: access_dinied", "system");
    return;
  }
  const char* commandLine = call.text + 7;
  char line[kSystemLineSize];
  int n =
      std::snprintf(line, sizeof line, "%s%s", commandLine, kSystemRedirect);
  if (n < 0 || n >= static_cast<int>(sizeof line)) {
    // Cutting the line could run a different command; it is not run.
    call.reply.Refuse("system", "command_too_long", nullptr);
    return;
  }
  call.reply.Format("Ok %s\r\n", call.text);
  RunCommandLine(line);
  std::FILE* output = OpenFile(kSystemOutputFile, "r");
  if (output == nullptr) return;
  int32_t want = call.reply.Room();
  if (want > kSystemOutputMax) want = kSystemOutputMax;
  char* at = ReplyBuffer() + call.reply.Length();
  std::size_t got = std::fread(at, 1, static_cast<std::size_t>(want), output);
  std::fclose(output);
  call.reply.Adopt(call.reply.Length() + static_cast<int32_t>(got));
}

bool IsClockChar(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
         c == '/' || c == ':';
}

// Sets the clock from a "clock" argument when it has the form
// dd?mm?yyyy?time and holds nothing but digits and separators; anything
// else sets nothing.
void SetClockFrom(const char* argument) {
  std::size_t length = std::strlen(argument);
  if (length < static_cast<std::size_t>(kClockDateLength) + 2) return;
  // "time %s" and "date %s" are each limited to kClockCommandSize.
  if (length - (kClockDateLength + 1) + 5 > kClockCommandSize) return;
  // The longest argument that passes: the date, its separator and a time
  // of kClockCommandSize - 5 characters ("time " takes 5), and the NUL.
  char text[kClockDateLength + 1 + (kClockCommandSize - 5) + 1];
  static_assert(sizeof text >= static_cast<std::size_t>(kClockLineSize),
                "a clock argument holds a whole command line");
  std::memcpy(text, argument, length + 1);
  for (std::size_t i = 0; i < length; ++i) {
    if (i == static_cast<std::size_t>(kClockDateLength)) continue;
    if (!IsClockChar(text[i])) return;
  }
  char separator = text[kClockDateLength];
  if (separator != ' ' && !IsClockChar(separator)) return;
  text[2] = '-';
  text[5] = '-';
  text[kClockDateLength] = ' ';
  SetSystemClock(text);
}

void Clock(CommandCall& call) {
  // Setting the clock runs the system's date command: a node that runs no
  // command lines for others sets no clock for them either.
  if (call.context.allowSystem &&
      std::isdigit(static_cast<unsigned char>(call.argument[0])))
    SetClockFrom(call.argument);
  char when[kTimeTextSize];
  FormatTime(when, CurrentTime());
  call.reply.OkValue("clock", when);
}

void Echo(CommandCall& call) { call.reply.Append(call.argument); }

void Version(CommandCall& call) { call.reply.OkValue("version", kVersionText); }

void Help(CommandCall& call) {
  const char* list =
      call.context.role == CommandRole::kNode
          ? "boottime clock echo list log reboot remotes servers version who"
          : "abons astat boottime clock echo log version";
  call.reply.ListHead("help");
  call.reply.Format(": %s\n", list);
  call.reply.ListEnd();
}

// In the order the text is tested; the first match wins.  The node's own
// report rows ("astat", "remotes", "servers", "who", "check", "list",
// "diff") come before all of these but "boottime", which none of them can
// match, so the node tests its rows first.
const CommandRow kCommands[] = {
    {"boottime", Match::kWhole, false, Boottime},
    {"log", Match::kWord, false, Log},
    {"Rmdir", Match::kWord, true, Rmdir},
    {"Ren", Match::kWord, true, Ren},
    {"Rm", Match::kWord, true, Rm},
    {"reboot", Match::kWord, false, Reboot},
    {"system ", Match::kPrefix, false, System},
    {"clock", Match::kWord, false, Clock},
    {"echo ", Match::kPrefix, false, Echo},
    {"version", Match::kWord, false, Version},
    {"help", Match::kWord, false, Help},
};

bool Matches(const CommandRow& row, const char* text) {
  switch (row.match) {
    case Match::kWord:
      return WordEq(text, row.name) != 0;
    case Match::kWhole:
      return std::strcmp(text, row.name) == 0;
    case Match::kPrefix:
      return std::strncmp(text, row.name, std::strlen(row.name)) == 0;
  }
  return false;
}

}  // namespace

void SetCommandRunnerForTest(CommandRunner runner) { commandRunner = runner; }

int32_t SysCommand(const char* text, const ServiceContext& context) {
  if (text == nullptr) text = "";
  ReplyWriter reply;
  for (const CommandRow& row : kCommands) {
    if (!Matches(row, text)) continue;
    CommandCall call{text, text + NextWordOffset(text), context, reply};
    row.handler(call);
    int32_t length = reply.Length();
    if (length > 0 && row.dirReply) length |= kDirReplyBit;
    return length;
  }
  reply.Unknown(text);
  return reply.Length();
}

void SendCommandReply(const ServiceContext& context, int32_t result) {
  const int32_t length = result & ~kDirReplyBit;
  if (length <= 0) return;
  SendBack(context, (result & kDirReplyBit) ? kDirType : kSynfoType,
           ReplyBuffer(), length);
}

void ServeSysCommand(const ServiceContext& context, const char* text) {
  SendCommandReply(context, SysCommand(text, context));
}

void ServeDirCommand(const ServiceContext& context, const char* text) {
  SendCommandReply(context, DirCommand(text, context.fileRoot) | kDirReplyBit);
}

}  // namespace qv

#include "programs/log_file.h"

#include <cctype>
#include <cstring>

#include "foundation/text.h"
#include "node/node_state.h"
#include "platform/files.h"
#include "platform/time.h"
#include "programs/control_state.h"

namespace qv {

LogFile* OpenLogFiles = nullptr;

namespace {

// The time text of a log entry: "dd.mm.yyyy hh:mm:ss", 19 characters.
constexpr std::size_t kTimeTextLength = 19;
// A file name built here (the daily log's path, the scratch name): the
// path buffers of the system hold 200 characters.
constexpr std::size_t kPathBufferSize = 200;
// A head line read back holds at most kLogLineSize - 1 characters.
constexpr std::size_t kHeadSize = kLogLineSize;

char scratchPath[kPathBufferSize] = "tmp_log";
// The copying buffer and the entry text of the upkeep.
char workBuffer[kLogWorkSize];
char entryText[kLogWorkSize];
// The state the compaction folds the old entries into.
ControlState scratchState;

// Copies text into dst (size bytes), cutting it; returns false when cut.
bool CopyBounded(char* dst, std::size_t size, const char* text) {
  std::size_t n = std::strlen(text);
  bool fits = n < size;
  if (!fits) n = size - 1;
  std::memcpy(dst, text, n);
  dst[n] = 0;
  return fits;
}

// Appends [bytes, bytes + n) to dst (size bytes, NUL-ended), cutting.
void AppendBounded(char* dst, std::size_t size, const char* bytes,
                   std::size_t n) {
  std::size_t at = std::strlen(dst);
  if (at + 1 >= size) return;
  if (n > size - 1 - at) n = size - 1 - at;
  std::memcpy(dst + at, bytes, n);
  dst[at + n] = 0;
}

// The size of an open file (its end), or -1.
long FileEnd(std::FILE* file) {
  if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  return std::ftell(file);
}

// Reads one line of at most kLogLineSize - 1 characters into line: a
// longer line is cut to kLogLineSize - 2 characters and a line feed, and
// the rest of it skipped.  Returns the length, or -1 at the end of the
// file when nothing was read.
int ReadLine(std::FILE* file, char* line) {
  int length = 0;
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    if (length < kLogLineSize - 2) {
      line[length++] = static_cast<char>(c);
      if (c == '\n') break;
    } else if (c == '\n') {
      line[length++] = '\n';
      break;
    }
  }
  if (c == EOF && length == 0) return -1;
  line[length] = 0;
  return length;
}

bool IsHeadLine(const char* line, int length) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(line);
  return length >= 21 && std::isdigit(u[0]) && std::isdigit(u[1]) &&
         line[2] == '.' && std::isdigit(u[3]) &&
         std::strstr(line, " <") != nullptr;
}

bool EndsWithReplyHead(const char* text) {
  std::size_t n = std::strlen(text);
  return n >= 3 && std::strcmp(text + n - 3, " :\n") == 0;
}

// The record that holds path, else a free record, else a new one.
LogFile* TakeRecord(const char* path, bool* isNew) {
  *isNew = false;
  LogFile* last = nullptr;
  for (LogFile* r = OpenLogFiles; r != nullptr; r = r->next) {
    if (r->path[0] != 0 && std::strcmp(r->path, path) == 0) return r;
    last = r;
  }
  *isNew = true;
  for (LogFile* r = OpenLogFiles; r != nullptr; r = r->next)
    if (r->path[0] == 0) return r;
  LogFile* made = new LogFile();
  made->next = nullptr;
  made->limit = kLogLimit;
  made->path[0] = 0;
  made->file = nullptr;
  made->lastWrite = 0;
  made->control = 0;
  if (last == nullptr) {
    OpenLogFiles = made;
  } else {
    last->next = made;
  }
  return made;
}

void FreeRecord(LogFile* record) {
  if (record->file != nullptr) std::fclose(record->file);
  record->file = nullptr;
  record->path[0] = 0;
}

// Copies the rest of `from` into `to` in pieces of the work buffer.
void CopyRest(std::FILE* from, std::FILE* to) {
  std::size_t n;
  while ((n = std::fread(workBuffer, 1, sizeof workBuffer, from)) > 0)
    std::fwrite(workBuffer, 1, n, to);
}

// Moves the record's file (closed) to the scratch name and opens it there
// for reading.  Null when that fails; the log then stays where it is.
std::FILE* MoveToScratch(LogFile* record) {
  std::fclose(record->file);
  record->file = nullptr;
  DeleteFile(scratchPath);
  if (!RenameFile(record->path, scratchPath)) return nullptr;
  std::FILE* old = OpenFile(scratchPath, "r");
  if (old == nullptr) RenameFile(scratchPath, record->path);
  return old;
}

}  // namespace

bool WriteSourceLog(const char* path, const char* source, const char* author,
                    const char* data, std::size_t length, bool control) {
  if (std::strlen(path) >= static_cast<std::size_t>(kLogPathSize)) return false;
  bool isNew = false;
  LogFile* record = TakeRecord(path, &isNew);
  if (isNew) {
    std::FILE* file = OpenFile(path, "a");
    if (file == nullptr) return false;
    record->file = file;
    CopyBounded(record->path, kLogPathSize, path);
    record->control = control ? 1 : 0;
    record->limit =
        std::strncmp(path, "all", 3) == 0 ? kLargeLogLimit : kLogLimit;
  }
  char time[kTimeTextSize];
  if (record->lastWrite == 0) {
    FormatTime(time, Node().startTime);
    std::fprintf(record->file, "%s none <cfgboot\n", time);
  }
  FormatNow(time);
  std::fprintf(record->file, "%s %s %s <", time, source, author);
  std::fwrite(data, 1, length, record->file);
  if (length == 0 || data[length - 1] != '\n') std::fputc('\n', record->file);
  std::fflush(record->file);
  record->lastWrite = ProcessNow();
  return true;
}

bool WriteDailyLog(const char* directory, const char* source,
                   const char* author, const char* data, std::size_t length) {
  LocalTimeParts today;
  ToLocalTime(ProcessNow(), &today);
  char path[kPathBufferSize];
  int n = std::snprintf(path, sizeof path, "%s/%04d%02d%02d.dkf.log", directory,
                        today.year, today.month, today.day);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return false;
  if (!WriteSourceLog(path, source, author, data, length, false)) return false;
  for (LogFile* r = OpenLogFiles; r != nullptr; r = r->next)
    if (r->path[0] != 0 && std::strcmp(r->path, path) == 0) FreeRecord(r);
  return true;
}

bool ReadLogEntry(std::FILE* file, char* head, std::size_t headSize, char* text,
                  std::size_t textSize) {
  char line[kLogLineSize];
  int length;
  do {
    length = ReadLine(file, line);
    if (length < 0) return false;
  } while (!IsHeadLine(line, length));
  char* mark = std::strstr(line, " <");
  *mark = 0;
  CopyBounded(head, headSize, line);
  CopyBounded(text, textSize, mark + 2);
  if (!EndsWithReplyHead(mark + 2)) return true;
  for (;;) {
    length = ReadLine(file, line);
    if (length < 0) return false;
    AppendBounded(text, textSize, line, static_cast<std::size_t>(length));
    if (!(line[0] == ':' && line[1] == ' ')) return true;
  }
}

void CloseIdleLogs(int64_t now) {
  for (LogFile* r = OpenLogFiles; r != nullptr; r = r->next) {
    if (r->path[0] == 0 || now <= r->lastWrite + kLogIdleSeconds) continue;
    if (r->control) {
      CompactControlLog(r);
    } else {
      TrimLog(r);
    }
  }
}

void TrimLog(LogFile* record) {
  long size = record->file != nullptr ? FileEnd(record->file) : -1;
  if (size > record->limit) {
    std::FILE* old = MoveToScratch(record);
    if (old != nullptr) {
      char head[kHeadSize];
      // One entry read from a third in: the partial entry there and the
      // first whole one after it go.
      std::fseek(old, record->limit / 3, SEEK_SET);
      ReadLogEntry(old, head, sizeof head, entryText, sizeof entryText);
      std::FILE* fresh = OpenFile(record->path, "w");
      if (fresh == nullptr) {
        // Keep the old content under the scratch name.
        std::fclose(old);
        FreeRecord(record);
        return;
      }
      CopyRest(old, fresh);
      std::fclose(fresh);
      std::fclose(old);
      DeleteFile(scratchPath);
    }
  }
  FreeRecord(record);
}

void CompactControlLog(LogFile* record) {
  long size = record->file != nullptr ? FileEnd(record->file) : -1;
  if (size > kLogLimit) {
    // The log is read from the scratch name while it is written anew, so
    // that the whole of what follows the summary is kept, however long.
    std::FILE* old = MoveToScratch(record);
    if (old != nullptr) {
      ControlState::Reset(&scratchState);
      char head[kHeadSize];
      char lastHead[kHeadSize] = "";
      while (
          std::ftell(old) < kCompactPrefix &&
          ReadLogEntry(old, head, sizeof head, entryText, sizeof entryText)) {
        ControlState::Update(&scratchState, entryText);
        std::memcpy(lastHead, head, sizeof head);
      }
      std::FILE* fresh = OpenFile(record->path, "w");
      if (fresh == nullptr) {
        std::fclose(old);
        FreeRecord(record);
        return;
      }
      char time[kTimeTextSize];
      if (lastHead[0] != 0) {
        CopyBounded(time, kTimeTextLength + 1, lastHead);
      } else {
        FormatNow(time);
      }
      char list[kStateListSize];
      ControlState::ListText(&scratchState, list, sizeof list);
      std::fprintf(fresh, "%s none <%s", time, list);
      if (scratchState.autonomous[0] != 0)
        std::fprintf(fresh, "%s none <%s\n", time, scratchState.autonomous);
      CopyRest(old, fresh);
      std::fclose(fresh);
      std::fclose(old);
      DeleteFile(scratchPath);
    }
  }
  FreeRecord(record);
}

void SetLogScratchPath(const char* path) {
  CopyBounded(scratchPath, sizeof scratchPath, path);
}

void ClearOpenLogFiles() {
  while (OpenLogFiles != nullptr) {
    LogFile* next = OpenLogFiles->next;
    if (OpenLogFiles->file != nullptr) std::fclose(OpenLogFiles->file);
    delete OpenLogFiles;
    OpenLogFiles = next;
  }
}

}  // namespace qv

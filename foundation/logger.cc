/*
 * Filters messages by level, formats each into one dated line, and stores that line in a memory
 * ring before appending it to the log file or standard error. Both Log overloads format the text
 * and pass it to Write, which takes the mutex and leaves the work to WriteLocked. Rotation happens
 * there too, ahead of the new line. RecentLines takes the same mutex, so it sees the ring only
 * between lines.
 */
#include "foundation/logger.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/time.h"

namespace qv {

namespace {

// Indexed by level, so the order must follow the level constants and the last index must equal
// kHighestLevel. RecentLines finds error lines by searching for the "[error" spelled here.
const char* const kTags[] = {"[]",      "[panic]", "[error]",
                             " [warn]", " [info]", "[debug]"};
constexpr int kHighestLevel = 5;
constexpr int kDefaultLevel = 4;
constexpr int kGenerations = 3;

// Generation names are the file name and one character.
constexpr std::size_t kNameExtra = 3;

std::atomic<Logger*> processLogger{nullptr};

bool IsStderrName(const char* file) {
  return file == nullptr || std::strcmp(file, "stderr") == 0;
}

}  // namespace

Logger::Logger(int level, const char* file, int32_t maxSize)
    : maxSize_(maxSize) {
  std::memset(recent_, 0, sizeof recent_);
  SetLevel(level);
  // A logger created at level 0 gets no file name, so raising its level later makes it write to
  // standard error.
  if (level_ < 1 || IsStderrName(file)) return;
  std::FILE* f = OpenFile(file, "a+");
  if (f == nullptr) {
    std::fprintf(stderr, "Could not open file '%s', using stderr.\n", file);
    return;
  }
  std::fclose(f);
  std::size_t n = std::strlen(file);
  file_ = new char[n + 1];
  std::memcpy(file_, file, n + 1);
}

Logger::~Logger() { delete[] file_; }

void Logger::SetLevel(int level) {
  // Out-of-range values select the default rather than the nearest limit: both -1 and 9 give 4.
  level_ = (level >= 0 && level <= kHighestLevel) ? level : kDefaultLevel;
}

bool Logger::Passes(int level) const {
  int32_t mine = level_.load();
  return mine != 0 && level <= mine;
}

int Logger::GetLevel(const Logger* logger) {
  return logger != nullptr ? logger->level_.load() : 0;
}

const char* Logger::Tag(int level) {
  return (level >= 0 && level <= kHighestLevel) ? kTags[level] : kTags[0];
}

void Logger::Log(Logger* logger, int level, const char* format, ...) {
  if (logger == nullptr || !logger->Passes(level)) return;
  char text[kLineSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  logger->Write(text, level);
}

void Logger::Log(int level, const char* format, ...) {
  Logger* logger = ProcessLogger();
  // Tested before formatting to spare the cost of dropped messages. Write tests again, since
  // another thread may change the level in between.
  if (logger == nullptr || !logger->Passes(level)) return;
  char text[kLineSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  logger->Write(text, level);
}

void Logger::Write(const char* text, int level) {
  if (!Passes(level)) return;
  std::lock_guard<std::mutex> hold(mutex_);
  WriteLocked(text != nullptr ? text : "", level);
}

// The caller must hold mutex_. It is not recursive, so nothing called from here may go back
// through Write or Log.
void Logger::WriteLocked(const char* text, int level) {
  LocalTimeParts t;
  ToLocalTime(CurrentTime(), &t);
  // Tested before each line, so a file may pass the maximum by one line.
  if (FileSize() > maxSize_) Rotate();
  char line[kLineSize];
  int n = std::snprintf(line, sizeof line,
                        "%02d.%02d.%d %02d:%02d:%02d %s: %s\n", t.day, t.month,
                        t.year, t.hour, t.minute, t.second, Tag(level), text);
  if (n < 0) return;
  std::size_t length = static_cast<std::size_t>(n);
  if (length >= sizeof line) {
    // Cut: keep the line feed, so the file stays one event per line.
    length = sizeof line - 1;
    // For a formatted length of 600, length becomes 511, the line feed goes to index 510 and the
    // NUL stays at 511.
    line[length - 1] = '\n';
  }
  RememberLocked(line, length);  // under the same hold as the write

  // Opened anew for each line, so after a rotation "a+" creates a fresh file, and a failed open
  // diverts only this line to standard error.
  std::FILE* f = file_ != nullptr ? OpenFile(file_, "a+") : nullptr;
  if (f != nullptr) {
    std::fputs(line, f);
    std::fclose(f);
  } else {
    std::fputs(line, stderr);
  }
}

int64_t Logger::FileSize() const {
  if (file_ == nullptr) return 0;
  FileStatus status;
  if (!StatFile(file_, &status)) return 0;
  return status.size;
}

void Logger::GenerationName(char* dst, std::size_t dstSize, const char* file,
                            int k) {
  if (dst == nullptr || dstSize == 0) return;
  if (file == nullptr) file = "";
  char digit = static_cast<char>('0' + k);
  std::size_t n = std::strlen(file);
  if (std::strchr(file, '.') != nullptr) {
    // With "net.log" and k = 2, n is 7, so the first six characters "net.lo" are kept and "2"
    // follows.
    std::snprintf(dst, dstSize, "%.*s%c", static_cast<int>(n - 1), file, digit);
  } else {
    std::snprintf(dst, dstSize, "%s.%c", file, digit);
  }
}

void Logger::Rotate() {
  if (file_ == nullptr) return;
  // The longer form adds a dot, a digit and the NUL, which are the three extra bytes.
  std::size_t size = std::strlen(file_) + kNameExtra;
  char* names[kGenerations + 1];
  for (int k = 1; k <= kGenerations; ++k) {
    names[k] = new char[size];
    GenerationName(names[k], size, file_, k);
  }
  // Oldest first, so each rename moves onto a name just vacated; the opposite order would push the
  // newest file over the older generations.
  DeleteFile(names[3]);
  RenameFile(names[2], names[3]);
  RenameFile(names[1], names[2]);
  RenameFile(file_, names[1]);
  for (int k = 1; k <= kGenerations; ++k) delete[] names[k];
}

void Logger::RememberLocked(const char* line, std::size_t length) {
  // The index moves before the store, so it always names the newest line, and the first line lands
  // in slot 1, not 0.
  recentIndex_ = (recentIndex_ + 1) % kRecentCount;
  std::size_t keep =
      length < kRecentLineSize - 1 ? length : kRecentLineSize - 1;
  std::memcpy(recent_[recentIndex_], line, keep);
  recent_[recentIndex_][keep] = 0;
  if (recentCount_ < kRecentCount) ++recentCount_;
}

std::size_t Logger::RecentLines(char* dst, std::size_t dstSize,
                                bool errorsOnly) const {
  if (dst == nullptr || dstSize == 0) return 0;
  std::lock_guard<std::mutex> hold(mutex_);
  std::size_t out = 0;
  auto append = [&](const char* s, std::size_t n) {
    // One byte stays reserved for the NUL, so out never passes dstSize - 1 and this subtraction
    // cannot wrap.
    std::size_t room = dstSize - 1 - out;
    if (n > room) n = room;
    std::memcpy(dst + out, s, n);
    out += n;
  };
  // A partly filled ring begins at slot 1. In a full one the oldest line follows the newest: with
  // recentIndex_ at 7, reading starts at 8 and ends at 7.
  int start =
      recentCount_ < kRecentCount ? 1 : (recentIndex_ + 1) % kRecentCount;
  for (int k = 0; k < recentCount_; ++k) {
    const char* slot = recent_[(start + k) % kRecentCount];
    if (errorsOnly && std::strstr(slot, "[error") == nullptr) continue;
    std::size_t n = std::strlen(slot);
    append(slot, n);
    // A line cut in the ring lost its line feed; give it back so that the
    // next line starts on a line of its own.
    if (n > 0 && slot[n - 1] != '\n') append("\n", 1);
  }
  dst[out] = 0;
  return out;
}

Logger* ProcessLogger() { return processLogger.load(); }

// The previous logger is only replaced, not deleted.
void SetProcessLogger(Logger* logger) { processLogger.store(logger); }

}  // namespace qv

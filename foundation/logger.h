// The text log: one line per event with local date, time and a level tag,
// appended to a file rotated by size into three generations, or written to
// the standard error stream; the last 50 lines stay in memory for the "log"
// command.  One process-wide logger, possibly absent; every entry accepts
// that.  Thread rule: Write takes an internal lock, so lines from several
// threads never mix; the logger itself must outlive its users.
#ifndef QV_FOUNDATION_LOGGER_H
#define QV_FOUNDATION_LOGGER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qv {

// Message levels.  A message of level L is written when the logger exists,
// its level is not 0 and L is not above it; level 0 messages always pass a
// logger whose level is not 0.
constexpr int kLogAlways = 0;
constexpr int kLogPanic = 1;
constexpr int kLogError = 2;
constexpr int kLogWarn = 3;
constexpr int kLogInfo = 4;
constexpr int kLogDebug = 5;

// Size limits of the process-wide logger made by the program entry.
constexpr int32_t kLogFileMaxSize = 200000;    // with a log file
constexpr int32_t kLogStderrMaxSize = 100000;  // on the standard error

class Logger {
 public:
  // Buffer in which a line is formatted; a longer line is cut to fit.
  static constexpr std::size_t kLineSize = 512;
  // The ring of recent lines: 50 slots of 100 bytes (99 characters + NUL).
  static constexpr int kRecentCount = 50;
  static constexpr std::size_t kRecentLineSize = 100;
  // Room that the read-back of the whole ring can need.
  static constexpr std::size_t kRecentTextSize =
      kRecentCount * (kRecentLineSize - 1) + 1;

  // A logger of `level` (as SetLevel takes it).  With a level of at least
  // 1 and a file name other than null or "stderr", the file is opened for
  // appending to check it: when that fails, "Could not open file '%s',
  // using stderr.\n" goes to the standard error stream and the logger
  // writes there for its whole life.
  Logger(int level, const char* file, int32_t maxSize);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Stores the level when it is 0..5, else 4.
  void SetLevel(int level);
  int Level() const { return level_; }
  // The level of a logger, or 0 for none.
  static int GetLevel(const Logger* logger);

  // Formats the text (cut to kLineSize - 1 bytes) and writes it as
  // Write does.  Formats nothing when the message would not be written;
  // does nothing for a null logger.
  static void Log(Logger* logger, int level, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  // The same on the process-wide logger.
  static void Log(int level, const char* format, ...)
      __attribute__((format(printf, 2, 3)));

  // Writes one line "DD.MM.YYYY hh:mm:ss TAG: text\n": rotates first when
  // the file is larger than the maximum, keeps the line in the ring,
  // appends it to the file (opened and closed around the line) or, without
  // a file or when it cannot be opened, to the standard error stream.
  void Write(const char* text, int level);

  // Size in bytes of the log file; 0 on the standard error stream or when
  // the file cannot be read.
  int64_t FileSize() const;

  // Moves the file to generation 1, 1 to 2, 2 to 3, dropping 3; failures
  // of these steps are ignored.
  void Rotate();

  // The recent lines, oldest first, concatenated into dst (room for
  // dstSize bytes, cut to fit, always NUL-terminated when dstSize > 0); with
  // errorsOnly only lines that hold "[error".  Returns the length written.
  std::size_t RecentLines(char* dst, std::size_t dstSize,
                          bool errorsOnly) const;

  // The 7-character tag of a level ("[]" for 0; "[]" as well outside 0..5).
  static const char* Tag(int level);

  // The name of generation k (1..3) of a log file name: the last character
  // replaced by the digit when the name holds a dot ("net.log" ->
  // "net.lo1"), else ".k" appended ("trace" -> "trace.1").  Cut to dstSize.
  static void GenerationName(char* dst, std::size_t dstSize, const char* file,
                             int k);

  // The file written to; null for the standard error stream.
  const char* FileName() const { return file_; }

 private:
  // True when a message of `level` is written at the current level.
  bool Passes(int level) const;
  void WriteLocked(const char* text, int level);
  void RememberLocked(const char* line, std::size_t length);

  char* file_ = nullptr;  // owned copy; null: the standard error stream
  std::atomic<int32_t> level_{0};  // read outside the lock by the filters
  int32_t maxSize_ = 0;
  int32_t recentIndex_ = 0;
  int32_t recentCount_ = 0;
  char recent_[kRecentCount][kRecentLineSize];
  mutable std::mutex mutex_;  // one line at a time, the ring with it
};

// The process-wide logger: null until the program entry makes one, and
// null again for "-nolog".  The caller of SetProcessLogger keeps ownership.
Logger* ProcessLogger();
void SetProcessLogger(Logger* logger);

}  // namespace qv

#endif  // QV_FOUNDATION_LOGGER_H

// The configuration server's log files: the records of the files it keeps
// open (OpenLogFiles), the writing of one entry, the reading of entries
// back, and the once-a-second upkeep that closes idle files and trims or
// compacts them.  Used by the cfgserver's message handling and by the
// server loop.  Single-threaded: the server's main loop only.
#ifndef QV_PROGRAMS_LOG_FILE_H
#define QV_PROGRAMS_LOG_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace qv {

// A record's path: at most 63 characters.  Longer paths are refused (the
// entry goes unlogged) rather than cut, so two files never share a record.
constexpr int kLogPathSize = 64;
// Size above which a plain log is trimmed when it is closed, and above
// which a control log is compacted.
constexpr int32_t kLogLimit = 24576;
// The limit of a log whose path begins with "all".
constexpr int32_t kLargeLogLimit = 1000000;
// A file with no entry for more than this many seconds is closed.
constexpr int64_t kLogIdleSeconds = 5;
// A control log's entries before this position are folded into a summary.
constexpr long kCompactPrefix = 8192;
// Lines are read back with at most 199 characters; longer ones are cut to
// 198 characters and a line feed, the rest of them skipped.
constexpr int kLogLineSize = 200;
// The work buffer for copying and for entry texts.
constexpr std::size_t kLogWorkSize = 32768;

struct LogFile {
  LogFile* next;            // chain of OpenLogFiles
  int32_t limit;            // trimming limit in bytes
  char path[kLogPathSize];  // empty: a free record
  std::FILE* file;          // open for appending while in use, or null
  int64_t lastWrite;        // time of the last entry; 0 before the first
  uint8_t control;          // 1: a "ctl" log (compacted), 0: trimmed
};

// Every record made, in order; records are reused, never freed.
extern LogFile* OpenLogFiles;

// Writes one entry ("<date> <source> <author> <" + data, line feed added
// when missing; the date is ProcessNow's) to the file at `path`, opening it
// for appending and taking a record when no record holds it.  A new
// record's first entry is preceded by the boot line with the node's start
// time; lastWrite becomes ProcessNow().  The file stays open.  False, and
// nothing written, when the path does not fit a record or the file cannot be
// opened.  `data` has `length` bytes (no NUL needed).
bool WriteSourceLog(const char* path, const char* source, const char* author,
                    const char* data, std::size_t length, bool control);

// Writes one entry to "<directory>/YYYYMMDD.dkf.log" of today (local
// date of ProcessNow()) and closes it again.  False as WriteSourceLog.
bool WriteDailyLog(const char* directory, const char* source,
                   const char* author, const char* data, std::size_t length);

// Reads the next entry: skips lines until a head line (at least 21
// characters as read, two digits, '.', a digit, and " <"), puts the part
// before " <" into head and the rest into text; a text whose line ends in
// " :" takes the following ": " lines and the line after them (":.").
// Both are NUL-ended and cut to their sizes.  False at the end of the file
// before a whole entry was read.
bool ReadLogEntry(std::FILE* file, char* head, std::size_t headSize, char* text,
                  std::size_t textSize);

// Closes every record's file idle for more than kLogIdleSeconds at `now`
// (now > lastWrite + 5), compacting control logs and trimming the others.
void CloseIdleLogs(int64_t now);

// Closes the record's file, first cutting off its oldest third (from an
// entry boundary after limit / 3) when it is larger than the limit.  The
// record becomes free.
void TrimLog(LogFile* record);

// Closes the record's file, first folding the entries of its first 8 KB
// into one summary entry when it is larger than kLogLimit; the newer
// entries follow unchanged.  The record becomes free.
void CompactControlLog(LogFile* record);

// Where the trimming moves a log while it copies it back ("tmp_log" in the
// current directory unless changed; for tests).  Copied, cut to 199.
void SetLogScratchPath(const char* path);

// Closes every open file and frees every record.  For tests.
void ClearOpenLogFiles();

}  // namespace qv

#endif  // QV_PROGRAMS_LOG_FILE_H

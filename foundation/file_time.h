// File modification times as the file transfer and the helper exports use
// them (decimal seconds since 1970, or local date and time), and the
// process-wide work directory against which file commands and transfers
// resolve relative names.  Used by commands/, config/ and the exports.  Not
// locked: the work directory is set at start (settings, program entry,
// SetWorkDirectory) and read by one thread at a time afterwards.
#ifndef QV_FOUNDATION_FILE_TIME_H
#define QV_FOUNDATION_FILE_TIME_H

#include <cstdint>

namespace qv {

// Room for a file time as text: "%u" of 32 bits is at most 10 digits, and
// the local date and time ("%02d.%02d.%d %02d:%02d:%02d") at most 19
// characters for years below 10000; 32 leaves room for any year FormatTime
// can write.
constexpr int kFileTimeTextSize = 32;

// The modification time of the file (seconds since 1970), or 0 when its
// status cannot be read.
int64_t FileModTime(const char* path);

// Writes the modification time as "%u" (low 32 bits) into out
// (kFileTimeTextSize bytes) and returns its length; an empty text and 0 when
// the status cannot be read.  A time of 0 gives "0".
int FileTimeDecimal(const char* path, char* out);

// As FileTimeDecimal, but also an empty text (result 0) when the time is 0.
// The sending side of a file transfer sends this text.
int FileTimeText(const char* path, char* out);

// Writes the modification time as local date and time (FormatTime) into out
// (kFileTimeTextSize bytes) and returns its length; an empty text and 0 when
// the status cannot be read or the time is 0.
int FileTimeLocal(const char* path, char* out);

// The number a decimal time text gives: leading blanks, an optional sign and
// the leading digits, read as a signed 32-bit number (wrapping like a 32-bit
// store) and widened with its sign; 0 for a text without digits.
int64_t ParseFileTime(const char* text);

// Sets access and modification time of the file to ParseFileTime(text).
// Returns 0 on success, -1 on failure.
int SetFileTime(const char* path, const char* text);

// SetFileTime without a result (the receiving side of a file transfer).
void SetFileTimeText(const char* path, const char* text);

// Keeps a copy of path as the work directory; null or an empty text means
// "no work directory".
void SetWorkDirectoryText(const char* path);

// The work directory, or null when none is set.  Valid until the next
// SetWorkDirectoryText.
const char* WorkDirectory();

}  // namespace qv

#endif  // QV_FOUNDATION_FILE_TIME_H

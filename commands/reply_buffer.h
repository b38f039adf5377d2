// The one process-wide buffer that every command answer is written into,
// and ReplyWriter, the bounded writer that puts the reply forms of the
// system into it.  Used by the command interpreters, the netserver's own
// commands and the node's reports.  One thread at a time: the node's poll
// thread under NodeLock, or the server program's loop.
#ifndef QV_COMMANDS_REPLY_BUFFER_H
#define QV_COMMANDS_REPLY_BUFFER_H

#include <cstdint>

#include "foundation/wire.h"

namespace qv {

// Size of the reply buffer: the largest answer a command may give.  A reply
// is the first n bytes of the buffer (n returned by the interpreter); it is
// sent as n data bytes and need not be NUL-terminated at n.

// The reply buffer: kReportSize bytes, plus one spare byte behind them
// so that a full reply can still be NUL-terminated.  Lives as long as the
// process; the next command overwrites it.
char* ReplyBuffer();

// A bounded writer over a caller's buffer of `capacity` bytes.  Every write
// stops at capacity - 1 characters and keeps the text NUL-terminated; what
// does not fit is dropped and Cut() becomes true.  The reply forms:
//   success, one line:  "Ok <name> <details>"       (no line feed)
//   success with value: "Ok <name>: <value>"
//   list:               "Ok <name> :\n", ": <item>\n" ..., ":.\n"
// Every list of the system is written through ListHead and ListEnd.
//   failure:            "?<name> <reason_joined_by_underscores> <object>"
//   unknown:            "?unknown: <whole text>"
class ReplyWriter {
 public:
  // Writes into buffer (capacity > 0 bytes); starts with an empty text.
  ReplyWriter(char* buffer, int32_t capacity);
  // Writes into ReplyBuffer() (kReportSize bytes of text at most).
  ReplyWriter();

  // Appends length bytes / a NUL-terminated text / a formatted text.
  void Append(const char* bytes, int32_t length);
  void Append(const char* text);
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The reply forms above.  `object` and `details` may be empty; a null
  // object of Refuse leaves out the blank and the object.
  void Ok(const char* name, const char* details);
  void OkValue(const char* name, const char* value);
  void ListHead(const char* name);
  void ListEnd();
  // A whole line of a list (its ": " and line feed included) when it fits
  // with the list's end still behind it; else nothing, and no line from
  // then on (Cut() becomes true).  False once the list is full.
  bool ListLine(const char* bytes, int32_t length);
  void Refuse(const char* name, const char* reason, const char* object);
  void Unknown(const char* text);

  // Bytes of room left before the text would be cut.
  int32_t Room() const { return capacity_ - 1 - length_; }
  int32_t Length() const { return length_; }
  const char* Text() const { return buffer_; }
  bool Cut() const { return cut_; }
  // Drops everything after the first `length` bytes (length <= Length()).
  void Truncate(int32_t length);
  // Takes the first `length` bytes of the buffer, written there by someone
  // else, as the text (cut to the capacity; NUL-terminated).
  void Adopt(int32_t length);

 private:
  char* buffer_;
  int32_t capacity_;
  int32_t length_ = 0;
  bool cut_ = false;
};

}  // namespace qv

#endif  // QV_COMMANDS_REPLY_BUFFER_H

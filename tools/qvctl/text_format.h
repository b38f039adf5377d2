// Texts that qvctl prints: escaped message data, JSON lines, round-trip
// statistics and transfer progress.  Pure functions of their arguments, used
// by the commands of qvctl and by its tests; any thread.
#ifndef QVCTL_TEXT_FORMAT_H
#define QVCTL_TEXT_FORMAT_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qvctl {

// The bytes with every control byte (below 32, and 127) and every backslash
// written as an escape: \n \r \t \\ or \xHH.  Bytes of 128 and above are
// kept as they are (message texts are 8-bit).
std::string EscapeData(const std::string& bytes);

// True when the bytes are valid UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsUtf8(const std::string& bytes);

// The bytes as a JSON string literal, quotes included.  Control bytes, '"'
// and '\' are escaped.  Valid UTF-8 is kept as it is; in any other text
// every byte of 128 and above becomes \u00HH (the text read as 8-bit
// Latin-1), so the result is always valid JSON.
std::string JsonString(const std::string& bytes);

// The bytes in base64 (RFC 4648, with padding).
std::string Base64(const std::string& bytes);

// Message data as JSON fields: "data":"TEXT" when the bytes are valid
// UTF-8, else "data_base64":"BASE64"; exactly one of the two.
std::string JsonDataField(const std::string& bytes);

// A moment as ISO 8601 in UTC with milliseconds: 2026-12-22T17:36:10.042Z.
std::string IsoTime(std::chrono::system_clock::time_point when);

// The text with the blanks at the end of every line taken away.
std::string TrimLineEnds(const std::string& text);

// A received message as qvctl shows it.
struct ShownMessage {
  int server = 0;           // server number 1..10
  std::string serverName;   // that server's name
  std::string source;       // as the frame names it
  std::string destination;  // as the frame names it
  std::string type;
  std::string author;  // empty when none
  std::string data;    // the data bytes (no NUL added)
  unsigned int seq = 0;
  bool fromServer = false;                         // sent by a server itself
  std::chrono::system_clock::time_point received;  // when it came
};

// "server source type length data" on one line without a line feed; the
// server is its name (its number when the name is empty), data escaped.
// With `withTime` the line begins with the time it came (IsoTime) and a
// blank.
std::string MessageLine(const ShownMessage& m, bool withTime = false);
// One JSON object on one line without a line feed; the data as
// JsonDataField gives them, and with `withTime` a "time" field.
std::string MessageJson(const ShownMessage& m, bool withTime = false);

// Round-trip times in milliseconds and their summary.
struct RoundTrips {
  double min = 0, median = 0, max = 0;
};
// Min, median (mean of the middle two for an even count) and max; all 0
// for no times.
RoundTrips Summarise(std::vector<double> ms);

// One progress text without a line feed: percentage, bytes done (of the
// total when it is known, i.e. above 0) and the rate over `seconds`.
// Example: " 45%  471860/1048576 bytes  1.2 MB/s".
std::string ProgressText(int percent, std::int64_t done, std::int64_t total,
                         double seconds);
// A duration as a person reads it: "340 ms" below a second (at least
// "1 ms"), else seconds with one decimal ("2.5 s"), or minutes and seconds
// from a minute on ("3 min 05 s").
std::string DurationText(double seconds);
// A byte count per second as "B/s", "kB/s" or "MB/s" with one decimal.
std::string RateText(double bytesPerSecond);

}  // namespace qvctl

#endif  // QVCTL_TEXT_FORMAT_H

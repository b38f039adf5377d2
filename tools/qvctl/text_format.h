// Texts that qvctl prints: escaped message data, JSON lines, round-trip
// statistics and transfer progress.  Pure functions of their arguments, used
// by the commands of qvctl and by its tests; any thread.
#ifndef QVCTL_TEXT_FORMAT_H
#define QVCTL_TEXT_FORMAT_H

#include <cstdint>
#include <string>
#include <vector>

namespace qvctl {

// The bytes with every control byte (below 32, and 127) and every backslash
// written as an escape: \n \r \t \\ or \xHH.  Bytes of 128 and above are
// kept as they are (message texts are 8-bit).
std::string EscapeData(const std::string& bytes);

// The bytes as a JSON string literal, quotes included.  Control bytes, '"'
// and '\' are escaped; every byte of 128 and above becomes \u00HH, the code
// point of the same value, so any 8-bit text gives valid JSON that decodes
// back to the same byte values.
std::string JsonString(const std::string& bytes);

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
  bool fromServer = false;  // sent by a server itself
};

// "server source type length data" on one line without a line feed; the
// server is its name (its number when the name is empty), data escaped.
std::string MessageLine(const ShownMessage& m);
// One JSON object on one line without a line feed.
std::string MessageJson(const ShownMessage& m);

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

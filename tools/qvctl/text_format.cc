/*
 * Builds the texts qvctl prints for received messages and for transfers. A ShownMessage that the
 * session queued becomes a plain line, its data run through EscapeData, or a JSON object, where
 * the UTF-8 check decides between readable text and base64. Both can take their time stamp from
 * IsoTime, which does the calendar arithmetic itself in integers. On the transfer side,
 * ProgressText takes its rate from RateText, and the limits in the number formatters keep each
 * result inside a small fixed buffer.
 */
#include "tools/qvctl/text_format.h"

#include <algorithm>
#include <cstdio>

namespace qvctl {

namespace {

// Room for one short formatted number or escape; the longest text written
// into it is a 64-bit count or "%.1f" of a double below 1e15.
constexpr int kNumberRoom = 48;

std::string Hex2(const char* format, unsigned value) {
  char text[kNumberRoom];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string EscapeData(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Read as unsigned: where char is signed, bytes from 128 up would be negative and fall under the
  // control-byte test.
  for (unsigned char c : bytes) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      // Doubling the backslash keeps the output unambiguous: a line feed prints as \n, a backslash
      // followed by n as \\n.
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 32 || c == 127) {
          out += Hex2("\\x%02X", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

bool IsUtf8(const std::string& bytes) {
  std::size_t i = 0, n = bytes.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t more;
    unsigned long code;
    // C0 and C1 could only begin overlong forms of codes below 0x80, so leaving them out here
    // spares two-byte sequences the range test below.
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end is invalid: for E2 82 alone, n - i is 2 and more is 2. This
    // also keeps the loop below inside the string.
    if (n - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      unsigned char d = static_cast<unsigned char>(bytes[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Six bits come from each following byte: E2 82 AC gives 0x2, 0x82, then 0x20AC.
      code = code << 6 | (d & 0x3F);
    }
    // Only the complete code shows these errors: E0 80 80 decodes to 0, which is overlong, and F4
    // 90 80 80 to 0x110000, which is past the end.
    if ((more == 2 && code < 0x800) || (more == 3 && code < 0x10000) ||
        (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

std::string JsonString(const std::string& bytes) {
  const bool utf8 = IsUtf8(bytes);
  std::string out = "\"";
  for (unsigned char c : bytes) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 32 || c == 127 || (c >= 128 && !utf8)) {
          out += Hex2("\\u%04X", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string Base64(const std::string& bytes) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Exact size, four digits for each started group of three bytes: 4 bytes need 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Up to three bytes fill 24 bits from the top, and missing ones stay zero. "M" (0x4D) gives
    // digits 19 and 16, then padding: "TQ==".
    unsigned long v = static_cast<unsigned char>(bytes[i]) << 16;
    std::size_t left = bytes.size() - i;
    if (left > 1) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (left > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += left > 1 ? kDigits[v >> 6 & 63] : '=';
    out += left > 2 ? kDigits[v & 63] : '=';
  }
  return out;
}

std::string JsonDataField(const std::string& bytes) {
  if (IsUtf8(bytes)) return "\"data\":" + JsonString(bytes);
  return "\"data_base64\":\"" + Base64(bytes) + "\"";
}

std::string IsoTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
  // Rounds down, not toward zero, so that millis stays within 0..999 before 1970 too: -1 ms
  // becomes second -1 and 999 ms.
  long long seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  int millis = static_cast<int>(ms - seconds * 1000);
  // Days since 1970-01-01 to a civil date (proleptic Gregorian).
  long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  long long rest = seconds - days * 86400;
  // Counts days from 0000-03-01. With years starting in March the leap day is the last of its
  // year, so month lengths follow one formula.
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  // Takes out the leap days so that the division by 365 gives the year within the 400-year era,
  // 0..399.
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0. For 1970-01-01, yoe is 369, doy 306 and mp 10, which gives day
  // 1 of month 1.
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  // January and February end the March-based year, so their calendar year is one higher.
  long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[kNumberRoom];
  std::snprintf(text, sizeof text,
                "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03dZ", year, month,
                day, rest / 3600, rest / 60 % 60, rest % 60, millis);
  return text;
}

// Removes blanks already copied once a line feed or the end shows they were trailing: "a  \nb "
// becomes "a\nb". Tabs stay.
std::string TrimLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
    }
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string MessageLine(const ShownMessage& m, bool withTime) {
  std::string server =
      m.serverName.empty() ? std::to_string(m.server) : m.serverName;
  // The length counts the raw bytes, not the escaped ones: a lone line feed shows as "1 \n".
  return (withTime ? IsoTime(m.received) + " " : "") + server + " " + m.source +
         " " + m.type + " " + std::to_string(m.data.size()) + " " +
         EscapeData(m.data);
}

// The length is that of the raw data, before escaping or base64.
std::string MessageJson(const ShownMessage& m, bool withTime) {
  return "{" + (withTime ? "\"time\":\"" + IsoTime(m.received) + "\"," : "") +
         "\"server\":" + std::to_string(m.server) +
         ",\"server_name\":" + JsonString(m.serverName) +
         ",\"source\":" + JsonString(m.source) +
         ",\"destination\":" + JsonString(m.destination) +
         ",\"type\":" + JsonString(m.type) +
         ",\"author\":" + JsonString(m.author) +
         ",\"seq\":" + std::to_string(m.seq) +
         ",\"from_server\":" + (m.fromServer ? "true" : "false") +
         ",\"length\":" + std::to_string(m.data.size()) + "," +
         JsonDataField(m.data) + "}";
}

// Takes its own copy because it sorts. The times 4, 1, 3, 2 give min 1, median 2.5 and max 4.
RoundTrips Summarise(std::vector<double> ms) {
  RoundTrips r;
  if (ms.empty()) return r;
  std::sort(ms.begin(), ms.end());
  r.min = ms.front();
  r.max = ms.back();
  std::size_t n = ms.size();
  r.median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
  return r;
}

std::string RateText(double bytesPerSecond) {
  char text[kNumberRoom];
  if (bytesPerSecond < 0) bytesPerSecond = 0;
  // The cap bounds the printed length so that the text fits its buffer.
  if (bytesPerSecond >= 1e15) bytesPerSecond = 1e15 - 1;
  if (bytesPerSecond >= 1e6) {
    std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / 1e6);
  } else if (bytesPerSecond >= 1e3) {
    std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
  }
  return text;
}

std::string DurationText(double seconds) {
  char text[kNumberRoom];
  // Written as a negation so that NaN, which fails every comparison, also becomes 0.
  if (!(seconds > 0)) seconds = 0;
  if (seconds >= 1e12) seconds = 1e12;
  // The limits here and below sit where rounding would spill over: 0.9996 prints as "1.0 s" rather
  // than "1000 ms", and 59.96 as "1 min 00 s" rather than "60.0 s".
  if (seconds < 0.9995) {
    std::snprintf(text, sizeof text, "%.0f ms", std::max(1.0, seconds * 1e3));
  } else if (seconds < 59.95) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else {
    // Rounds before splitting, so the seconds part never reads 60: 119.7 becomes 120, "2 min 00
    // s".
    long long whole = static_cast<long long>(seconds + 0.5);
    std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60,
                  whole % 60);
  }
  return text;
}

std::string ProgressText(int percent, std::int64_t done, std::int64_t total,
                         double seconds) {
  char head[kNumberRoom];
  std::snprintf(head, sizeof head, "%3d%%", std::clamp(percent, 0, 100));
  std::string text = head;
  text += "  " + std::to_string(done);
  // A download passes -1 as its total, so only the bytes done appear.
  if (total > 0) text += "/" + std::to_string(total);
  text += " bytes";
  // An average over the whole time given, left out at 0 seconds to avoid dividing by zero.
  if (seconds > 0) text += "  " + RateText(static_cast<double>(done) / seconds);
  return text;
}

}  // namespace qvctl

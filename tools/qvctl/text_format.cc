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

std::string JsonString(const std::string& bytes) {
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
        // Message texts are 8-bit in no fixed code page: a byte above 127
        // is written as the code point of its value rather than passed on
        // as (probably invalid) UTF-8.
        if (c < 32 || c >= 127) {
          out += Hex2("\\u%04X", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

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

std::string MessageLine(const ShownMessage& m) {
  std::string server =
      m.serverName.empty() ? std::to_string(m.server) : m.serverName;
  return server + " " + m.source + " " + m.type + " " +
         std::to_string(m.data.size()) + " " + EscapeData(m.data);
}

std::string MessageJson(const ShownMessage& m) {
  return "{\"server\":" + std::to_string(m.server) +
         ",\"server_name\":" + JsonString(m.serverName) +
         ",\"source\":" + JsonString(m.source) +
         ",\"destination\":" + JsonString(m.destination) +
         ",\"type\":" + JsonString(m.type) +
         ",\"author\":" + JsonString(m.author) +
         ",\"seq\":" + std::to_string(m.seq) +
         ",\"from_server\":" + (m.fromServer ? "true" : "false") +
         ",\"length\":" + std::to_string(m.data.size()) +
         ",\"data\":" + JsonString(m.data) + "}";
}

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
  if (!(seconds > 0)) seconds = 0;
  if (seconds >= 1e12) seconds = 1e12;
  if (seconds < 0.9995) {
    std::snprintf(text, sizeof text, "%.0f ms", std::max(1.0, seconds * 1e3));
  } else if (seconds < 59.95) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else {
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
  if (total > 0) text += "/" + std::to_string(total);
  text += " bytes";
  if (seconds > 0) text += "  " + RateText(static_cast<double>(done) / seconds);
  return text;
}

}  // namespace qvctl

/*
 * Builds the metrics page from the server's counters and its live sessions. MetricsText walks the
 * connected set once, adding up totals and collecting the per-session lines in separate strings,
 * then writes the page one metric at a time, each head before its values. The small helpers append
 * to one output string and keep no state. Everything is read from NetServer() at the moment of the
 * call, so the page is a snapshot and nothing in the server is changed.
 */
#include "netserver/metrics_text.h"

#include <cinttypes>
#include <cstdio>

#include "netserver/abonent.h"
#include "netserver/server_metrics.h"
#include "netserver/server_state.h"
#include "platform/net_address.h"
#include "transport/sockets.h"

namespace qv {

namespace {

// Room for one line of a metric whose labels are not texts of the
// registry (those are appended as they are).
constexpr int kMetricLineSize = 160;

// The help text is appended unescaped, so it must hold no line feed or backslash. The head goes
// out once per metric name, before that name's first value.
void Head(std::string& out, const char* name, const char* type,
          const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// The number, its separators and the NUL need up to 23 bytes, so a name of more than 137
// characters would be cut and lose its line feed, joining it to the next line.
void Value(std::string& out, const char* name, uint64_t value) {
  char line[kMetricLineSize];
  std::snprintf(line, sizeof line, "%s %" PRIu64 "\n", name, value);
  out += line;
}

// The labels are appended to the string instead of being formatted into the buffer, because a
// login or full name may be long. They must arrive already escaped and without the braces.
void Labelled(std::string& out, const char* name, const std::string& labels,
              uint64_t value) {
  char number[kMetricLineSize];
  std::snprintf(number, sizeof number, " %" PRIu64 "\n", value);
  out += name;
  out += '{';
  out += labels;
  out += '}';
  out += number;
}

void One(std::string& out, const char* name, const char* type, const char* help,
         uint64_t value) {
  Head(out, name, type, help);
  Value(out, name, value);
}

// A counter by reason: its head, then one line for each of the `count`
// reasons, labelled from `labels`.
void ByReason(std::string& out, const char* name, const char* help,
              const char* const* labels, const uint64_t* values, int count) {
  // The two arrays run in parallel: labels[k] names the reason counted in values[k], and both need
  // at least `count` entries.
  Head(out, name, "counter", help);
  for (int k = 0; k < count; ++k)
    Labelled(out, name, std::string("reason=\"") + labels[k] + "\"",
             values[k]);
}

std::string LoginLabel(const Abonent& r) {
  return "login=\"" + MetricsLabel(r.login) + "\"";
}

}  // namespace

// Works byte by byte: a"b becomes a\"b, and a line feed becomes a backslash and the letter n.
// Other bytes pass unchanged.
std::string MetricsLabel(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string MetricsText() {
  NetServerState& s = NetServer();
  const ServerMetrics& m = s.metrics;
  std::string out;

  // Gauges of the live sessions, read from the connected set.
  uint64_t sessions = 0, queued = 0, queuedBytes = 0,
           repeats = m.repeatsOfEnded;
  // The format wants all lines of one metric together, while the walk meets them session by
  // session. Each metric therefore collects its lines in its own string, to be placed under its
  // head later.
  std::string info, queues, unacked, sessionRepeats;
  for (int i = 0; i < s.connected.Capacity(); ++i) {
    const Abonent* r = s.connected.At(i);
    if (r == nullptr) continue;
    ++sessions;
    queued += static_cast<uint64_t>(r->outQueue.count);
    queuedBytes += static_cast<uint64_t>(r->outQueue.bytes);
    // The sum began with the repeats of ended sessions, so the total covers those as well as the
    // live links.
    repeats += static_cast<uint64_t>(r->link.s.rp);
    const std::string login = LoginLabel(*r);
    char address[48];
    std::snprintf(address, sizeof address, "%s:%u",
                  Sockets_AddrText(r->link.address),
                  static_cast<unsigned>(NetToHost16(r->link.port)));
    // The value is a constant 1, since the information is in the labels. The address needs no
    // escaping, being only a dotted address and a port.
    Labelled(info, "qvnode_session_info",
             login + ",full_name=\"" + MetricsLabel(r->fullName) +
                 "\",address=\"" + address + "\"",
             1);
    Labelled(queues, "qvnode_session_queue_frames", login,
             static_cast<uint64_t>(r->outQueue.count));
    Labelled(unacked, "qvnode_session_unacked_frames", login,
             static_cast<uint64_t>(r->link.unacked));
    Labelled(sessionRepeats, "qvnode_session_link_repeats", login,
             static_cast<uint64_t>(r->link.s.rp));
  }

  One(out, "qvnode_sessions", "gauge", "Sessions connected.", sessions);
  Head(out, "qvnode_session_info", "gauge",
       "One line per connected session: its login, full name and address.");
  out += info;
  Head(out, "qvnode_session_queue_frames", "gauge",
       "Frames queued for a session, not yet handed to its link.");
  out += queues;
  Head(out, "qvnode_session_unacked_frames", "gauge",
       "Frames a session's link has sent and the node not yet acknowledged.");
  out += unacked;
  Head(out, "qvnode_session_link_repeats", "gauge",
       "Repeats by time-out of a session's link since it was opened.");
  out += sessionRepeats;
  One(out, "qvnode_queue_frames", "gauge",
      "Frames queued for all sessions together.", queued);
  One(out, "qvnode_queue_bytes", "gauge",
      "Memory of the frames queued for all sessions together.", queuedBytes);

  One(out, "qvnode_logins_accepted_total", "counter", "Logins admitted.",
      m.loginsAccepted);
  ByReason(out, "qvnode_logins_refused_total", "Logins refused, by reason.",
           kLoginRefusalLabels, m.loginsRefused, kLoginRefusalCount);

  One(out, "qvnode_datagrams_received_total", "counter",
      "Datagrams taken from the server's port.", m.datagramsIn);
  One(out, "qvnode_bytes_received_total", "counter",
      "Bytes of the datagrams taken from the server's port.", m.bytesIn);
  One(out, "qvnode_datagrams_sent_total", "counter",
      "Datagrams sent from the server's port.", m.datagramsOut);
  One(out, "qvnode_bytes_sent_total", "counter",
      "Bytes of the datagrams sent from the server's port.", m.bytesOut);

  One(out, "qvnode_frames_routed_total", "counter",
      "Frames queued for a receiver (one per receiver).", m.framesRouted);
  ByReason(out, "qvnode_frames_dropped_total",
           "Frames of nodes that reached nobody, by reason.", kFrameDropLabels,
           m.framesDropped, kFrameDropCount);
  // This reason is counted outside framesDropped, so its line is added by hand. It must directly
  // follow the ByReason call, whose head it shares; a second head would declare the metric twice.
  Labelled(out, "qvnode_frames_dropped_total", "reason=\"forged_source\"",
           s.forgedSources);

  One(out, "qvnode_link_repeats_total", "counter",
      "Repeats by time-out of the sessions' links.", repeats);
  One(out, "qvnode_link_timeouts_total", "counter",
      "Sessions ended by their link's time-out.", m.linkTimeouts);
  // The signed counts here and below are raised to 0 first, because a negative one would turn into
  // a huge number: -1 would show as 18446744073709551615.
  One(out, "qvnode_slow_consumers_total", "counter",
      "Sessions ended because their outgoing queue passed its bound.",
      static_cast<uint64_t>(s.slowConsumers < 0 ? 0 : s.slowConsumers));
  One(out, "qvnode_registry_entries", "gauge",
      "Entry elements met in the last reading of the registry.",
      static_cast<uint64_t>(s.entryCount < 0 ? 0 : s.entryCount));
  One(out, "qvnode_start_time_seconds", "gauge",
      "When the server's port was opened, in seconds since 1970.",
      static_cast<uint64_t>(s.startTime < 0 ? 0 : s.startTime));
  return out;
}

}  // namespace qv

// The netserver's metrics in the Prometheus text format (version 0.0.4):
// the counters of ServerMetrics and the gauges read from the live records,
// one labelled line per connected session.  Used by the program's metrics
// service (programs/metrics_service.h).  Single-threaded: the server
// program's loop.
#ifndef QV_NETSERVER_METRICS_TEXT_H
#define QV_NETSERVER_METRICS_TEXT_H

#include <string>

namespace qv {

// The content type of the text.
constexpr const char* kMetricsContentType = "text/plain; version=0.0.4";

// The whole page: every metric with its HELP and TYPE lines.  Never fails.
std::string MetricsText();

// A label value as the format writes it: '\', '"' and line feeds escaped.
std::string MetricsLabel(const std::string& value);

}  // namespace qv

#endif  // QV_NETSERVER_METRICS_TEXT_H

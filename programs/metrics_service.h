// The netserver's metrics page over HTTP: GET /metrics gives the metrics
// text (netserver/metrics_text.h), GET /healthz answers 200 while the loop
// runs, anything else 404.  Served from the server program's loop (its
// pass polls it), never from a thread of its own; off unless the settings'
// "metrics" key names an address and port.  Single-threaded.
#ifndef QV_PROGRAMS_METRICS_SERVICE_H
#define QV_PROGRAMS_METRICS_SERVICE_H

#include <string>

namespace qv {

// Opens the page on `where`, "ADDRESS:PORT" with a dotted IPv4 address
// ("localhost" stands for 127.0.0.1) and a port 1..65535.  Logs "Metrics
// on http://%s/metrics" at " [info]" and returns true, or logs "Can't
// serve metrics on %s: " and the reason at " [error]" and returns false.
bool StartMetricsService(const std::string& where);

// Answers what has come to the page; never waits.  Nothing when not open.
void PollMetricsService();

// Closes the page.  Safe when it is not open.
void StopMetricsService();

}  // namespace qv

#endif  // QV_PROGRAMS_METRICS_SERVICE_H

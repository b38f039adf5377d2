/*
 * Answers HTTP requests for counters and a liveness check from one page object that the three
 * public functions share. Starting splits the configured text into address and port and hands the
 * page a callback. That callback picks the body by path, joining the netserver's text with a
 * counter read from the node's state.
 */
#include "programs/metrics_service.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/logger.h"
#include "netserver/metrics_text.h"
#include "node/node_state.h"
#include "platform/http_server.h"

namespace qv {

namespace {

constexpr int kMaxPort = 65535;

HttpServer page;

// The counters of the process's node library (the cfgserver's sessions).
std::string NodeMetricsText() {
  int64_t refused;
  {
    // The lock covers only the copy of the counter; the text is built after it is released.
    NodeLockGuard locked;
    refused = Node().sendsRefused;
  }
  return "# HELP qvnode_node_sends_refused_total Sends of this process's "
         "node that found no room on any server slot.\n"
         "# TYPE qvnode_node_sends_refused_total counter\n"
         "qvnode_node_sends_refused_total " +
         std::to_string(refused < 0 ? 0 : refused) + "\n";
}

// Paths must match exactly, so "/metrics/" gets the 404.
HttpAnswer Answer(const char* path, void*) {
  HttpAnswer answer;
  if (std::strcmp(path, "/metrics") == 0) {
    answer.contentType = kMetricsContentType;
    answer.body = MetricsText() + NodeMetricsText();
  } else if (std::strcmp(path, "/healthz") == 0) {
    // Answered by the loop itself: a loop that is stuck answers nothing.
    answer.body = "ok\n";
  } else {
    answer.status = 404;
    answer.body = "not found; try /metrics or /healthz\n";
  }
  return answer;
}

// Splits "ADDRESS:PORT"; false when it is not that.
bool SplitWhere(const std::string& where, std::string& address, int& port) {
  const std::size_t colon = where.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  address = where.substr(0, colon);
  if (address == "localhost") address = "127.0.0.1";
  const std::string number = where.substr(colon + 1);
  // Five digits at most keep atoi within int; signs and spaces are refused too.
  if (number.empty() || number.size() > 5 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::atoi(number.c_str());
  // The caller narrows the port to 16 bits, where 70000 would turn into 4464.
  return port >= 1 && port <= kMaxPort;
}

}  // namespace

bool StartMetricsService(const std::string& where) {
  std::string address;
  int port = 0;
  std::string error;
  if (!SplitWhere(where, address, port)) {
    error = "not an address and port (e.g. 127.0.0.1:9117)";
  } else if (page.Start(address.c_str(), static_cast<uint16_t>(port), Answer,
                        nullptr, &error)) {
    Logger::Log(kLogInfo, "Metrics on http://%s/metrics", where.c_str());
    return true;
  }
  Logger::Log(kLogError, "Can't serve metrics on %s: %s", where.c_str(),
              error.c_str());
  return false;
}

void PollMetricsService() { page.Poll(); }

void StopMetricsService() { page.Stop(); }

}  // namespace qv

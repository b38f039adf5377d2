/*
 * Runs libmicrohttpd without a thread, so requests are read and answered only inside Poll. Start
 * hands the library this object and report_; during MHD_run, Request gets the object back, asks
 * Answer for the handler's result and passes it to Queue. The object must therefore stay alive
 * until Stop, which the destructor and a repeated Start also call.
 */
#include "platform/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qv {

namespace {

extern "C" void KeepReport(void* context, const char* format, va_list args) {
  char* report = static_cast<char*>(context);
  // A report longer than the room is cut and still ends in NUL, which the strlen below relies on.
  std::vsnprintf(report, HttpServer::kReportSize, format, args);
  // The library ends its lines with a line feed; the caller logs one line.
  const std::size_t length = std::strlen(report);
  if (length > 0 && report[length - 1] == '\n') report[length - 1] = 0;
}

enum MHD_Result Queue(struct MHD_Connection* connection, int status,
                      const char* type, const std::string& body) {
  // The library copies the body, because the answer that holds it dies when Request returns, while
  // sending may go on in later polls.
  struct MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  const enum MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(status), response);
  // Drops only this function's reference; a queued response lives on until the library has
  // finished with it.
  MHD_destroy_response(response);
  return queued;
}

extern "C" enum MHD_Result Request(void* context,
                                   struct MHD_Connection* connection,
                                   const char* url, const char* method,
                                   const char*, const char*, size_t* uploadSize,
                                   void**) {
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
      std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
    // A body sent along is taken and dropped before the answer.
    if (*uploadSize != 0) {
      *uploadSize = 0;
      return MHD_YES;
    }
    return Queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain",
                 "method not allowed\n");
  }
  // A HEAD runs the handler just as a GET does; the library then sends the headers and leaves the
  // body out.
  const HttpAnswer answer = static_cast<HttpServer*>(context)->Answer(url);
  return Queue(connection, answer.status, answer.contentType.c_str(),
               answer.body);
}

}  // namespace

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const char* address, uint16_t port, HttpHandler handler,
                       void* context, std::string* error) {
  Stop();
  sockaddr_in where;
  std::memset(&where, 0, sizeof where);
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  if (address == nullptr || inet_pton(AF_INET, address, &where.sin_addr) != 1) {
    if (error != nullptr)
      *error = std::string("not an IPv4 address: ") + (address ? address : "");
    return false;
  }
  handler_ = handler;
  context_ = context;
  // Stands as the reason when the library fails without a report; set before the start because
  // KeepReport overwrites it.
  std::snprintf(report_, sizeof report_, "the port cannot be had");
  // No polling flag: the daemon runs only inside Poll (external select).
  daemon_ = MHD_start_daemon(
      MHD_USE_ERROR_LOG, port, nullptr, nullptr, Request, this,
      MHD_OPTION_EXTERNAL_LOGGER, KeepReport, report_, MHD_OPTION_SOCK_ADDR,
      reinterpret_cast<struct sockaddr*>(&where), MHD_OPTION_CONNECTION_LIMIT,
      kConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
      MHD_OPTION_END);
  if (daemon_ == nullptr) {
    if (error != nullptr) *error = report_;
    return false;
  }
  return true;
}

void HttpServer::Poll() {
  if (daemon_ != nullptr) MHD_run(static_cast<struct MHD_Daemon*>(daemon_));
}

void HttpServer::Stop() {
  if (daemon_ == nullptr) return;
  MHD_stop_daemon(static_cast<struct MHD_Daemon*>(daemon_));
  // Null makes a second Stop, such as the destructor's, do nothing.
  daemon_ = nullptr;
}

}  // namespace qv

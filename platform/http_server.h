// A small HTTP server for GET requests that its owner's loop runs: no
// thread of its own, and a Poll that never waits (libmicrohttpd in its
// external-select mode).  The server program's metrics service uses it.
// A port provides: listen on an IPv4 address and port, accept, read a
// request, write an answer, each without blocking.  Thread rule: every
// call on the thread of the loop that polls it.
#ifndef QV_PLATFORM_HTTP_SERVER_H
#define QV_PLATFORM_HTTP_SERVER_H

#include <cstdint>
#include <string>

namespace qv {

// What the handler answers: status, content type and body.
struct HttpAnswer {
  int status = 200;
  std::string contentType = "text/plain";
  std::string body;
};

// Answers a GET of `path` (the request's path without its query).  Called
// from Poll.  Must not throw.
using HttpHandler = HttpAnswer (*)(const char* path, void* context);

class HttpServer {
 public:
  HttpServer() = default;
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Most connections open at once, and the seconds after which an idle one
  // is closed, so that clients that never finish cannot pile up.
  static constexpr unsigned kConnectionLimit = 16;
  static constexpr unsigned kIdleSeconds = 5;
  // Room for the library's last report ("Failed to bind to port 9117:
  // Address already in use"); later ones overwrite it.
  static constexpr int kReportSize = 256;

  // Listens on `address` (dotted IPv4) and `port`.  False, with the reason
  // in `error` (the system's text for a port that cannot be bound), when
  // the address is not one or the port cannot be had.  A server already
  // listening is stopped first.
  bool Start(const char* address, uint16_t port, HttpHandler handler,
             void* context, std::string* error);

  // Accepts, reads and answers what has come; never waits.  Methods other
  // than GET and HEAD are answered 405.  Nothing when not started.
  void Poll();

  // Closes the port and every connection.  Safe when not started.
  void Stop();

  bool Running() const { return daemon_ != nullptr; }

  // The handler, for the library's callback; not for callers.
  HttpAnswer Answer(const char* path) const { return handler_(path, context_); }

 private:
  void* daemon_ = nullptr;  // the library's daemon, null when stopped
  HttpHandler handler_ = nullptr;
  void* context_ = nullptr;
  char report_[kReportSize] = {};  // the library writes here while running
};

}  // namespace qv

#endif  // QV_PLATFORM_HTTP_SERVER_H

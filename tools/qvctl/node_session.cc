#include "tools/qvctl/node_session.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "qvnode.h"
#include "tools/qvctl/cli.h"

namespace qvctl {

namespace {

// How long one wait sleeps at most before it looks at the interrupt flag
// and the library's state again.
constexpr auto kPollStep = std::chrono::milliseconds(20);
// The handler's message bit: set, messages come to the handler.
constexpr unsigned kMessageBit = 32;
// The debug value of the library that turns its transport traces on.
constexpr int kTraceDebug = 7;
// Most messages kept for a command that has not asked for them yet (a
// transfer while broadcasts arrive, a slow reader of listen); beyond it
// the oldest are dropped.
constexpr std::size_t kMaxQueued = 10000;

std::atomic<bool> interrupted{false};

// True when server n is connected and has sent its list: its presence
// line (the server name right-aligned in 8 characters, ':', then the full
// names) names at least one node; the node itself is listed once the
// server has taken its "attach".  Main thread only (one static buffer).
bool HasPresentNodes(int server) {
  static char line[QV_REPORT_SIZE];
  if (QVGetServerWho(server, line, 1) <= 0) return false;
  const char* colon = std::strchr(line, ':');
  if (!colon) return false;
  for (const char* p = colon + 1; *p; ++p) {
    if (*p != ' ') return true;
  }
  return false;
}

std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    text += (text.empty() ? "" : ", ") + item;
  }
  return text;
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

// Why the servers did not admit the node in time.  `silent`: servers from
// which nothing came back; `listless`: servers that admitted the node but
// sent no list of present nodes.
std::string NoAdmission(const std::vector<std::string>& silent,
                        const std::vector<std::string>& listless,
                        double seconds) {
  std::string text;
  if (!silent.empty()) {
    text = "nothing came back from " + Join(silent) + " within " +
           SecondsText(seconds) +
           ".  Likely causes:\n"
           "  - no netserver runs there, or the port does not answer (wrong "
           "port, firewall);\n"
           "  - the server refused a login within its quiet period: it "
           "states a refusal\n"
           "    at most once in 25 s (so a second wrong password soon after "
           "the first\n"
           "    goes unanswered) and never to a plain node.";
  }
  if (!listless.empty()) {
    if (!text.empty()) text += "\n";
    text += Join(listless) +
            " admitted the node but sent no list of present nodes within " +
            SecondsText(seconds);
  }
  return text;
}

}  // namespace

int NodeSession::Refusal(int n, const std::string& drop,
                         std::string* error) const {
  // "drop SERVERNAME REASON"
  std::string rest = drop.substr(5);
  std::size_t blank = rest.find(' ');
  std::string name = rest.substr(0, blank);
  std::string reason = blank == std::string::npos ? "" : rest.substr(blank + 1);
  // A secure link that never came up: no server has spoken, so the slot
  // still has its placeholder name, and a handshake nobody answered is
  // nothing that came back rather than a refusal.
  static const char kHandshakeFailed[] = "DTLS handshake failed";
  if (reason.compare(0, sizeof kHandshakeFailed - 1, kHandshakeFailed) == 0) {
    *error = "no secure link with " + servers_[n - 1] + ": " + reason;
    return reason.find("no answer") != std::string::npos ? kExitNoAnswer
                                                         : kExitRefused;
  }
  std::string where = name + " at " + servers_[n - 1];
  if (reason.compare(0, 17, "Already connected") == 0) {
    *error = "the login is already connected to " + where +
             " (the server says: " + reason +
             ")\n"
             "  hint: another program uses this login (a qvctl listen, for "
             "one); a login\n"
             "  holds one session at a time: end that program, or use "
             "another login";
    return kExitInUse;
  }
  *error = where + " refused the login: " + reason;
  return kExitRefused;
}

NodeSession& NodeSession::Get() {
  static NodeSession session;
  return session;
}

void NodeSession::Interrupt() { interrupted = true; }
bool NodeSession::Interrupted() { return interrupted; }

void NodeSession::Log(const std::string& text) const {
  if (verbose_ > 0) std::fprintf(stderr, "qvctl: %s\n", text.c_str());
}

bool NodeSession::Setup(const std::string& login,
                        const std::vector<std::string>& servers,
                        const std::string& password, int verbose,
                        std::string* error) {
  verbose_ = verbose;
  servers_ = servers;
  refusals_.assign(servers.size() + 1, "");
  answered_.assign(servers.size() + 1, false);
  if (verbose_ > 1) QVSetDebug(kTraceDebug);
  // Before the login: from the first admission on, other nodes may ask.
  if (!serveNothing_.Set(error)) return false;
  if (!QVAssignLogin(login.c_str())) {
    *error = "the library refuses the login \"" + login + "\"";
    return false;
  }
  for (std::size_t i = 0; i < servers.size(); ++i) {
    int n = static_cast<int>(i) + 1;
    if (!QVAssignServer(n, servers[i].c_str(), password.c_str()) ||
        !QVSwitchServer(n, 1)) {
      *error = "cannot use the server address \"" + servers[i] + "\"";
      return false;
    }
  }
  QVInitHandler(&NodeSession::Handler);
  return true;
}

std::string NodeSession::ServerAddress(int n) const {
  return n >= 1 && n <= ServerCount() ? servers_[n - 1] : "";
}

void NodeSession::Handler(int server, int kind, void* data) {
  Get().OnEvent(server, kind, data);
}

void NodeSession::OnEvent(int server, int kind, void* data) {
  if (kind == QV_KIND_MESSAGE) {
    const QVMsg* msg = static_cast<const QVMsg*>(data);
    ShownMessage m;
    m.received = std::chrono::system_clock::now();
    m.server = server;
    m.type = QVMsgGetType(msg);
    m.source = QVMsgGetSource(msg);
    m.destination = QVMsgGetDesti(msg);
    m.author = QVMsgGetAuthor(msg);
    m.seq = QVMsgGetSeq(msg);
    m.fromServer = QVMsgIsFromServer(msg) != 0;
    int length = QVMsgGetLength(msg);
    if (length > 0) m.data.assign(QVMsgGetData(msg), length);
    // A file-transfer notice comes with the transfer id in place of the
    // server number; ids are above 255, server numbers 1..10.
    bool notice = m.type == "file" && (server < 1 || server > kMaxServers);
    if (!notice) m.serverName = QVGetServerName(server);
    std::lock_guard<std::mutex> lock(mutex_);
    if (notice) {
      notices_.push_back({server, QVMsgGetServerNumber(msg), m.data});
    } else {
      if (messages_.size() >= kMaxQueued) messages_.pop_front();
      messages_.push_back(std::move(m));
    }
    changed_.notify_all();
    return;
  }
  std::string text = data ? static_cast<const char*>(data) : "";
  switch (kind) {
    case QV_KIND_ADMITTED: {
      Log("server " + std::to_string(server) + " admitted the node: " + text);
      std::lock_guard<std::mutex> lock(mutex_);
      if (server >= 1 && server < static_cast<int>(answered_.size())) {
        answered_[server] = true;
      }
      changed_.notify_all();
      break;
    }
    case QV_KIND_NOTICE: {
      // The text begins with the server's digit and a blank.
      std::string body = text.size() > 2 ? text.substr(2) : text;
      Log("server " + std::to_string(server) + ": " + body);
      if (body.compare(0, 5, "drop ") == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (server >= 1 && server < static_cast<int>(refusals_.size())) {
          refusals_[server] = body;
        }
        changed_.notify_all();
      }
      break;
    }
    case QV_KIND_CLOSED:
      Log("server " + std::to_string(server) + " closed: " + text);
      break;
    case QV_KIND_APPEARED:
      Log("present: " + text);
      break;
    case QV_KIND_GONE:
      Log("gone: " + text);
      break;
    default:
      break;
  }
}

int NodeSession::Connect(Clock::time_point deadline, double seconds,
                         std::string* error) {
  QVStart();
  started_ = true;
  for (;;) {
    // The library's queries take its own lock: they are asked without ours.
    std::vector<std::string> silent, listless;
    for (int n = 1; n <= ServerCount(); ++n) {
      std::string refusal;
      bool answered;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        refusal = refusals_[n];
        answered = answered_[n];
      }
      if (!refusal.empty()) return Refusal(n, refusal, error);
      bool connected = QVConnected(n) != 0;
      if (!connected || !HasPresentNodes(n)) {
        (connected || answered ? listless : silent).push_back(servers_[n - 1]);
      }
    }
    if (silent.empty() && listless.empty()) {
      Log(std::string("logged in as ") + QVWhoami());
      return kExitDone;
    }
    if (interrupted) {
      *error = "interrupted";
      return kExitFailed;
    }
    if (Clock::now() >= deadline) {
      *error = NoAdmission(silent, listless, seconds);
      return kExitNoAnswer;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kPollStep);
  }
}

void NodeSession::Close() {
  if (started_) {
    started_ = false;
    QVStop();
  }
  serveNothing_.Remove();
}

bool NodeSession::NextMessage(
    const std::function<bool(const ShownMessage&)>& accept,
    Clock::time_point deadline, ShownMessage* out) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (!messages_.empty()) {
      ShownMessage m = std::move(messages_.front());
      messages_.pop_front();
      if (accept(m)) {
        *out = std::move(m);
        return true;
      }
    }
    if (interrupted || Clock::now() >= deadline) return false;
    changed_.wait_for(lock, kPollStep);
  }
}

bool NodeSession::NextNotice(int id, Clock::time_point deadline,
                             TransferNotice* out) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (!notices_.empty()) {
      TransferNotice n = notices_.front();
      notices_.pop_front();
      if (n.id == id) {
        *out = n;
        return true;
      }
    }
    if (interrupted || Clock::now() >= deadline) return false;
    changed_.wait_for(lock, kPollStep);
  }
}

}  // namespace qvctl

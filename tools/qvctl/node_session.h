// qvctl's node: it sets the library up from the command line, installs the
// handler, waits for admission, and hands the commands what the handler saw.
// One session per process (the library is one node per process).  The
// handler runs on the library's poll thread; everything else on the main
// thread; the queues between them are guarded by one mutex.
#ifndef QVCTL_NODE_SESSION_H
#define QVCTL_NODE_SESSION_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tools/qvctl/serve_nothing.h"
#include "tools/qvctl/text_format.h"

namespace qvctl {

using Clock = std::chrono::steady_clock;

// A file-transfer notice: the transfer id and its text (a percentage,
// "100" at the end, or the reason of a failure).
struct TransferNotice {
  int id = 0;
  int server = 0;  // the server slot of the block, 0 for a failure
  std::string text;
};

class NodeSession {
 public:
  // The one session of the process.
  static NodeSession& Get();

  // Confines the library so that it serves nothing to other nodes
  // (ServeNothing), assigns the login and the servers (with the password)
  // and installs the handler; nothing is sent yet.  False with the reason
  // in `error` for a login or a server address that the library refuses, or
  // when the confinement cannot be set.
  bool Setup(const std::string& login, const std::vector<std::string>& servers,
             const std::string& password, int verbose, std::string* error);

  // Starts the library and waits until every server given to Setup has
  // admitted the node and sent its list of present nodes.  Returns the
  // exit code: kExitDone when they all did before `deadline`; otherwise
  // the diagnosis is in `error` (one or more lines) and the code tells it:
  // kExitRefused for a refusal the server stated, kExitInUse for a login
  // connected elsewhere, kExitNoAnswer when nothing came back (or no list),
  // kExitFailed when interrupted.
  int Connect(Clock::time_point deadline, double seconds, std::string* error);

  // Ends every session (returns after about half a second) and removes the
  // folder the library was confined to.
  void Close();

  // Waits for the next message that `accept` takes (messages it does not
  // take are dropped) until `deadline` or an interrupt.  True with it in
  // `out`.
  bool NextMessage(const std::function<bool(const ShownMessage&)>& accept,
                   Clock::time_point deadline, ShownMessage* out);
  // Waits for the next notice of transfer `id` until `deadline` or an
  // interrupt.  True with it in `out`.
  bool NextNotice(int id, Clock::time_point deadline, TransferNotice* out);

  // The address text of server n (1..) as given.
  std::string ServerAddress(int n) const;
  int ServerCount() const { return static_cast<int>(servers_.size()); }

  // Set from the signal handler; every wait ends soon after it is set.
  static void Interrupt();
  static bool Interrupted();

 private:
  NodeSession() = default;
  static void Handler(int server, int kind, void* data);
  void OnEvent(int server, int kind, void* data);
  void Log(const std::string& text) const;
  // The diagnosis of server n's drop text "drop NAME REASON" and its code.
  int Refusal(int n, const std::string& drop, std::string* error) const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ShownMessage> messages_;
  std::deque<TransferNotice> notices_;
  std::vector<std::string> refusals_;  // per server, the last drop text
  std::vector<bool> answered_;         // per server, admitted at least once
  std::vector<std::string> servers_;
  int verbose_ = 0;
  bool started_ = false;
  ServeNothing serveNothing_;
};

}  // namespace qvctl

#endif  // QVCTL_NODE_SESSION_H

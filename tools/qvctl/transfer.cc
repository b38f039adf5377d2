// get and put: one file transfer, followed through the library's notices,
// with its progress on standard error.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "qvnode.h"
#include "tools/qvctl/commands.h"

namespace qvctl {

namespace {

// Room of the library's last transfer error (99 characters and the NUL
// would do; a report buffer is the safe size for any library text).
constexpr int kErrorRoom = QV_REPORT_SIZE;
// Steps of the plain progress lines when standard error is no terminal.
constexpr int kPlainStep = 10;
// File bytes in one data block of the transfer: every block but the last
// is full, and each block sent or received brings one progress notice.
constexpr std::int64_t kBlockBytes = 1272;
// Least time between two redraws of the progress line on a terminal.
constexpr auto kRedraw = std::chrono::milliseconds(100);

std::int64_t FileSize(const std::string& name) {
  std::error_code error;
  auto size = std::filesystem::file_size(name, error);
  return error ? -1 : static_cast<std::int64_t>(size);
}

bool IsPercent(const std::string& text, int* value) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *value = std::stoi(text);
  return *value <= 100;
}

class Progress {
 public:
  Progress(std::string label, std::int64_t total, bool quiet)
      : label_(std::move(label)),
        total_(total),
        quiet_(quiet),
        terminal_(ErrorIsTerminal()),
        start_(Clock::now()) {}

  void Show(int percent, std::int64_t done) {
    if (quiet_) return;
    if (terminal_) {
      Clock::time_point now = Clock::now();
      if (percent == lastPercent_ && now - lastDraw_ < kRedraw) return;
      lastPercent_ = percent;
      lastDraw_ = now;
      std::string text = ProgressText(percent, done, total_, Seconds());
      std::fprintf(stderr, "\r%s %s\033[K", label_.c_str(), text.c_str());
      std::fflush(stderr);
      shownOnLine_ = true;
    } else if (percent / kPlainStep > lastStep_) {
      lastStep_ = percent / kPlainStep;
      std::string text = ProgressText(percent, done, total_, Seconds());
      std::fprintf(stderr, "%s %s\n", label_.c_str(), text.c_str());
    }
  }

  void EndLine() {
    if (shownOnLine_) std::fputc('\n', stderr);
    shownOnLine_ = false;
  }

  void Done(std::int64_t bytes) {
    EndLine();
    if (quiet_) return;
    double s = Seconds();
    std::fprintf(stderr, "%s done: %lld bytes in %s (%s)\n", label_.c_str(),
                 static_cast<long long>(bytes), DurationText(s).c_str(),
                 RateText(s > 0 ? static_cast<double>(bytes) / s : 0).c_str());
  }

 private:
  double Seconds() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
  }

  std::string label_;
  std::int64_t total_;
  bool quiet_;
  bool terminal_;
  Clock::time_point start_;
  int lastStep_ = -1;
  int lastPercent_ = -1;
  Clock::time_point lastDraw_;
  bool shownOnLine_ = false;
};

}  // namespace

int RunTransfer(const Invocation& inv, NodeSession& session) {
  bool put = inv.command == "put";
  std::string dest;
  if (!ResolveTarget(inv.args[0], &dest)) {
    std::fprintf(stderr, "qvctl: %s is not present on any connected server\n",
                 inv.args[0].c_str());
    return kExitFailed;
  }
  const std::string& local = put ? inv.args[1] : inv.args[2];
  const std::string& remote = put ? inv.args[2] : inv.args[1];
  std::int64_t total = put ? FileSize(local) : -1;
  if (put && total < 0) {
    std::fprintf(stderr, "qvctl: cannot read %s\n", local.c_str());
    return kExitFailed;
  }
  int id = put ? QVput_file(dest.c_str(), local.c_str(), remote.c_str())
               : QVget_file(dest.c_str(), local.c_str(), remote.c_str());
  if (id == -1) {
    static char reason[kErrorRoom];
    QVget_errno(reason);
    std::fprintf(stderr, "qvctl: %s\n", reason[0] ? reason : "not started");
    return kExitFailed;
  }
  Progress progress(inv.command + " " + (put ? local : remote), total,
                    inv.quiet);
  // The time-out bounds the silence between two notices, not the whole
  // transfer, which takes as long as the file needs.
  auto window = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(inv.timeoutSeconds));
  TransferNotice notice;
  std::int64_t blocks = 0;
  for (;;) {
    if (!session.NextNotice(id, Clock::now() + window, &notice)) {
      QVbreak_file(id);
      progress.EndLine();
      if (NodeSession::Interrupted()) {
        std::fprintf(stderr,
                     "qvctl: interrupted; the transfer is broken off\n");
        return kExitFailed;
      }
      std::fprintf(stderr, "qvctl: no progress of the transfer within %g s\n",
                   inv.timeoutSeconds);
      return kExitNoAnswer;
    }
    int percent = 0;
    if (!IsPercent(notice.text, &percent)) {
      progress.EndLine();
      std::fprintf(stderr, "qvctl: refused: %s\n", notice.text.c_str());
      return kExitFailed;
    }
    if (percent == 100) break;
    std::int64_t done = ++blocks * kBlockBytes;
    if (put && done > total) done = total;
    progress.Show(percent, done);
  }
  progress.Done(put ? total : FileSize(local));
  return kExitDone;
}

}  // namespace qvctl

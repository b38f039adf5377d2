// A process logger at level 5 that writes into a file of a test's temporary
// folder, and reads the lines back.
#ifndef QV_TESTS_NETSERVER_LOG_CAPTURE_H
#define QV_TESTS_NETSERVER_LOG_CAPTURE_H

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/logger.h"

namespace qv {

class LogCapture {
 public:
  void Start(const std::string& dir) {
    path_ = dir + "/test.log";
    logger_ = std::make_unique<Logger>(kLogDebug, path_.c_str(), 50000000);
    SetProcessLogger(logger_.get());
  }
  void Stop() {
    SetProcessLogger(nullptr);
    logger_.reset();
  }
  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  bool Contains(const std::string& piece) const {
    return Text().find(piece) != std::string::npos;
  }
  // Forgets what was written so far.
  void Clear() const { std::ofstream(path_, std::ios::trunc); }

 private:
  std::string path_;
  std::unique_ptr<Logger> logger_;
};

}  // namespace qv

#endif  // QV_TESTS_NETSERVER_LOG_CAPTURE_H

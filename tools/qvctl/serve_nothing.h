// qvctl serves nothing to the nodes that reach it while it is logged in:
// before the library logs in, its file root becomes a folder inside an
// empty private folder of qvctl's own, removed at once, so that no name
// finds a file and no write finds a folder; and "system" is off.  The
// private folder goes when the record does.  Main thread only.
#ifndef QVCTL_SERVE_NOTHING_H
#define QVCTL_SERVE_NOTHING_H

#include <string>

namespace qvctl {

class ServeNothing {
 public:
  ServeNothing() = default;
  ServeNothing(const ServeNothing&) = delete;
  ServeNothing& operator=(const ServeNothing&) = delete;
  ~ServeNothing() { Remove(); }

  // Makes the private folder (left at mode 0500) under $XDG_RUNTIME_DIR,
  // $TMPDIR or /tmp, the first that takes it, and confines the library to
  // the removed folder inside it.  False with
  // the reason in `error` when no folder could be made or the library
  // would not take it; a second call does nothing.
  bool Set(std::string* error);
  // Removes the private folder; the library's root stays on the folder
  // that is gone, so that nothing is served after it either.  Safe to call
  // twice.
  void Remove();

  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

}  // namespace qvctl

#endif  // QVCTL_SERVE_NOTHING_H

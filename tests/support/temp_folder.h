// A temporary folder for one test, made under /tmp with a name free of
// dots (the server program derives its file names from its path cut at the
// first '.') and removed with everything in it when it goes.
#ifndef QV_TESTS_SUPPORT_TEMP_FOLDER_H
#define QV_TESTS_SUPPORT_TEMP_FOLDER_H

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qv::test {

class TempFolder {
 public:
  TempFolder() { Make(); }
  ~TempFolder() { Remove(); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // "" when the folder could not be made or is gone.
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }
  // Removes the folder and makes a fresh one (a fixture set up again);
  // false when none could be made.
  bool Make() {
    Remove();
    char pattern[] = "/tmp/qvXXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
    return !path_.empty();
  }
  // Removes the folder now, with everything in it.
  void Remove() {
    std::error_code ignored;
    // Only ever the folder made above, never anything outside /tmp/qv*.
    if (path_.rfind("/tmp/qv", 0) == 0)
      std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }

 private:
  std::string path_;
};

}  // namespace qv::test

#endif  // QV_TESTS_SUPPORT_TEMP_FOLDER_H

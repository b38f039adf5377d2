// A temporary folder for one test, made under /tmp with a name free of
// dots and removed with everything in it when the test ends.
#ifndef QV_TESTS_PLATFORM_TEMP_FOLDER_H
#define QV_TESTS_PLATFORM_TEMP_FOLDER_H

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qv {

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/qvXXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
  }
  ~TempFolder() {
    std::error_code ignored;
    // Only ever the folder made above, never anything outside /tmp/qv*.
    if (path_.rfind("/tmp/qv", 0) == 0)
      std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

}  // namespace qv

#endif  // QV_TESTS_PLATFORM_TEMP_FOLDER_H

// A temporary folder that is also the current directory for one test, with
// the work directory unset; the command processor and the clock setter are
// fakes that record what they were given, and the time source is fixed.
#ifndef QV_TESTS_COMMANDS_COMMAND_FIXTURE_H
#define QV_TESTS_COMMANDS_COMMAND_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands/reply_buffer.h"
#include "commands/sys_command.h"
#include "foundation/file_time.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/time.h"
#include "tests/support/temp_folder.h"

namespace qv::test {

// 01.01.2013 00:00:05 UTC.
constexpr int64_t kFixedNow = 1356998405;

struct Fakes {
  static std::vector<std::string>& Commands() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::vector<std::string>& Clocks() {
    static std::vector<std::string> texts;
    return texts;
  }
  // What the fake command writes to its output file; none when null.
  static const std::string*& Output() {
    static const std::string* output = nullptr;
    return output;
  }
  static int Run(const char* line) {
    Commands().push_back(line);
    if (Output() != nullptr) {
      std::FILE* f = OpenFile("tmp_syst", "wb");
      if (f == nullptr) return -1;
      std::fwrite(Output()->data(), 1, Output()->size(), f);
      std::fclose(f);
    }
    return 0;
  }
  static bool SetClock(const char* text) {
    Clocks().push_back(text);
    return true;
  }
  static int64_t Now() { return kFixedNow; }
};

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Make());
    root_ = folder_.Path();
    char cwd[4096];
    ASSERT_TRUE(GetCurrentDirectory(cwd, sizeof cwd));
    oldCwd_ = cwd;
    ASSERT_EQ(chdir(root_.c_str()), 0);
    SetWorkDirectoryText(nullptr);
    Fakes::Commands().clear();
    Fakes::Clocks().clear();
    Fakes::Output() = nullptr;
    SetCommandRunnerForTest(Fakes::Run);
    SetClockSetterForTest(Fakes::SetClock);
    SetTimeSourceForTest(Fakes::Now);
  }
  void TearDown() override {
    if (chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << oldCwd_;
    SetWorkDirectoryText(nullptr);
    SetCommandRunnerForTest(nullptr);
    SetClockSetterForTest(nullptr);
    ResetTimeSource();
    folder_.Remove();
  }

  // Makes a file of `bytes` under the temporary folder (relative path).
  void MakeFile(const std::string& name, const std::string& bytes = "x") {
    std::FILE* f = OpenFile((root_ + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  void MakeDir(const std::string& name) {
    ASSERT_TRUE(MakeDirectory((root_ + "/" + name).c_str())) << name;
  }
  bool Exists(const std::string& name) {
    FileStatus status;
    return StatFile((root_ + "/" + name).c_str(), &status);
  }

  // The reply of a SysCommand result, and whether it is typed "dir".
  static std::string Reply(int32_t result, bool* dir = nullptr) {
    if (dir != nullptr) *dir = (result & kDirReplyBit) != 0;
    return std::string(ReplyBuffer(), result & ~kDirReplyBit);
  }

  TempFolder folder_;
  std::string root_;
  std::string oldCwd_;
};

}  // namespace qv::test

#endif  // QV_TESTS_COMMANDS_COMMAND_FIXTURE_H

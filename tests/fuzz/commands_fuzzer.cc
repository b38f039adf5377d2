// SysCommand (both roles) and DirCommand on any text, inside a throw-away
// folder that is both the current and the work directory.  The command
// processor and the clock setter are fakes and the time is fixed, so
// nothing outside the folder runs or changes.  Texts holding a path
// separator or ".." are skipped: the commands are meant to reach any file
// their caller names, and the fuzzer runs with the rights of its user.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "commands/dir_command.h"
#include "commands/reply_buffer.h"
#include "commands/sys_command.h"
#include "foundation/file_time.h"
#include "foundation/logger.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/time.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_safety.h"

namespace {

// 01.01.2013 00:00:05 UTC.
int64_t FixedNow() { return 1356998405; }

std::string workFolder;

// The folder's starting content: two files and a directory with one file.
void FreshFolder() {
  // The folder itself stays: it is the process's current directory.
  std::error_code ignored;
  std::filesystem::create_directories(workFolder, ignored);
  for (const auto& entry :
       std::filesystem::directory_iterator(workFolder, ignored))
    std::filesystem::remove_all(entry.path(), ignored);
  std::filesystem::create_directories(workFolder + "/sub", ignored);
  for (const char* name : {"/a.txt", "/b.ini", "/sub/c.log"}) {
    std::FILE* f = std::fopen((workFolder + name).c_str(), "wb");
    if (f == nullptr) continue;
    std::fputs("some bytes of a file\n", f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  stderr = std::fopen("/dev/null", "w");
  workFolder = qv::fuzz::ScratchFolder() + "/work";
  FreshFolder();
  if (chdir(workFolder.c_str()) != 0) std::abort();
  qv::SetWorkDirectoryText(workFolder.c_str());
  qv::fuzz::InstallFakes();
  qv::SetTimeSourceForTest(FixedNow);
  // A log whose recent lines "log" can read back.
  static qv::Logger logger(qv::kLogDebug,
                           (qv::fuzz::ScratchFolder() + "/fuzz.log").c_str(),
                           qv::kLogFileMaxSize);
  qv::SetProcessLogger(&logger);
  qv::Logger::Log(qv::kLogError, "an error line for the log command");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text.resize(std::strlen(text.c_str()));
  if (!qv::fuzz::StaysInFolder(text)) return 0;
  FreshFolder();
  int32_t n = 0;
  qv::ServiceContext context;
  switch (data[0] % 3) {
    case 0:
      context.role = qv::CommandRole::kNode;
      n = qv::SysCommand(text.c_str(), context);
      break;
    case 1:
      context.role = qv::CommandRole::kNetserver;
      n = qv::SysCommand(text.c_str(), context);
      break;
    default:
      n = qv::DirCommand(text.c_str());
      if (n <= 0) std::abort();  // always answers
      break;
  }
  n &= ~qv::kDirReplyBit;
  if (n < 0 || n > qv::kReportSize) std::abort();
  if (n > 0 && std::memchr(qv::ReplyBuffer(), 0, static_cast<size_t>(n)) ==
                   qv::ReplyBuffer())
    std::abort();  // an answer never starts empty
  return 0;
}

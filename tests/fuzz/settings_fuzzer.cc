// The settings reader on any text, read as a file: the node calls of the
// "server" lines are fakes that only check what they are handed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "foundation/file_time.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

int FakeAssign(int number, const char* address, const char* password) {
  if (address == nullptr || password == nullptr) std::abort();
  if (std::strlen(password) >= qv::kSettingsPasswordSize) std::abort();
  return number >= 1 && number <= 10;
}

int FakeSwitch(int number, int mode) {
  if (number < 1 || number > 10 || mode != 1) std::abort();
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  stderr = std::fopen("/dev/null", "w");  // the reader's complaints
  qv::ServerCalls() = {FakeAssign, FakeSwitch};
  qv::Settings().settingsFile = qv::fuzz::ScratchFolder() + "/netsrv.ini";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::ResetSettings();
  qv::SetWorkDirectoryText(nullptr);
  const std::string& file = qv::Settings().settingsFile;
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  qv::read_config();
  const qv::SettingsState& s = qv::Settings();
  if (std::strlen(s.password) >= qv::kSettingsPasswordSize ||
      std::strlen(s.cfgLogin) >= qv::kSettingsLoginSize)
    std::abort();
  if (s.timeServerSlot < 0 || s.timeServerSlot > 10) std::abort();
  return 0;
}

#include "tests/fuzz/fuzz_safety.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/sys_command.h"
#include "platform/clock.h"

namespace qv::fuzz {

namespace {

int FakeCommandRunner(const char* commandLine) {
  if (std::strlen(commandLine) >= static_cast<std::size_t>(kSystemLineSize))
    std::abort();  // the interpreter promised to refuse such a line
  std::FILE* f = std::fopen("tmp_syst", "wb");
  if (f != nullptr) {
    std::fputs("output of the fake command\n", f);
    std::fclose(f);
  }
  return 0;
}

bool FakeClockSetter(const char* dateTime) {
  if (!IsClockText(dateTime)) std::abort();  // only checked texts pass
  return true;
}

}  // namespace

void InstallFakes() {
  SetCommandRunnerForTest(FakeCommandRunner);
  SetClockSetterForTest(FakeClockSetter);
}

}  // namespace qv::fuzz

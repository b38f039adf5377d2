// The cfgserver's filters and ControlState::Update on any text: the first
// input byte picks a source login, the rest is the message text.  The state
// must keep its fields NUL-terminated and its list text within its room.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "programs/cfg_server.h"
#include "programs/control_state.h"

namespace {

void CheckTerminated(const char* field, std::size_t size) {
  if (std::memchr(field, 0, size) == nullptr) std::abort();
}

void CheckState(const qv::ControlState* state) {
  CheckTerminated(state->login, sizeof state->login);
  CheckTerminated(state->autonomous, sizeof state->autonomous);
  for (int i = 0; i < qv::kChannelCount; ++i) {
    CheckTerminated(state->inputs[i].name, sizeof state->inputs[i].name);
    CheckTerminated(state->inputs[i].value, sizeof state->inputs[i].value);
    CheckTerminated(state->outputs[i].name, sizeof state->outputs[i].name);
    CheckTerminated(state->outputs[i].value, sizeof state->outputs[i].value);
  }
  char list[qv::kStateListSize + 8];
  std::memset(list, 0x55, sizeof list);
  std::size_t n = qv::ControlState::ListText(state, list, qv::kStateListSize);
  if (n >= qv::kStateListSize || list[n] != 0) std::abort();
  for (std::size_t i = qv::kStateListSize; i < sizeof list; ++i)
    if (list[i] != 0x55) std::abort();
  // Cut to a small room it must still end with a NUL inside it.
  char small[9];
  n = qv::ControlState::ListText(state, small, sizeof small);
  if (n >= sizeof small || small[n] != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text.resize(std::strlen(text.c_str()));
  (void)qv::CdcFilter(text.c_str());
  (void)qv::CtlFilter(text.c_str());
  (void)qv::DkfFilter(text.c_str());
  static const char* const kLogins[] = {"pump3", "op1", "averylonglogin", ""};
  qv::ControlState* state = qv::SourceState(kLogins[data[0] % 4]);
  if (state == nullptr) std::abort();
  (void)qv::ControlState::Update(state, text.c_str());
  CheckState(state);
  if (data[0] & 0x80) qv::ClearSourceStates();
  return 0;
}

#include "programs/control_state.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "commands/reply_buffer.h"
#include "foundation/text.h"

namespace qv {

ControlState* SourceStates = nullptr;

namespace {

// Copies at most size - 1 bytes of [text, text + length) and a NUL.
void CopyCut(char* dst, std::size_t size, const char* text,
             std::size_t length) {
  if (length > size - 1) length = size - 1;
  std::memcpy(dst, text, length);
  dst[length] = 0;
}

// True when the field already holds [line, line + length) cut to its size.
bool SameCut(const char* field, std::size_t size, const char* line,
             std::size_t length) {
  if (length > size - 1) length = size - 1;
  return std::strlen(field) == length && std::memcmp(field, line, length) == 0;
}

// The first occurrence of `word` in [from, end), or null.
const char* Find(const char* from, const char* end, const char* word) {
  std::size_t n = std::strlen(word);
  for (const char* p = from; p + n <= end; ++p)
    if (std::memcmp(p, word, n) == 0) return p;
  return nullptr;
}

// A channel line found in [line, end): the bytes from `start` to the end,
// with a '?' put before them when the reply is a failed one.
struct ChannelLine {
  bool found = false;
  bool failed = false;  // the value is '?' and then [start, end)
  const char* start = nullptr;
};

ChannelLine FindChannelLine(const char* line, const char* end) {
  ChannelLine result;
  const char* searchFrom;
  bool failed = false;
  const char* get = Find(line, end, "get: ");
  if (get != nullptr) {
    // A reply to "get": the byte before must be a blank or '?' (the
    // latter marks a failed request).
    if (get == line || (get[-1] != ' ' && get[-1] != '?')) return result;
    failed = get[-1] == '?';
    searchFrom = line;
  } else if (end - line >= 4 && line[0] == ':' && line[1] == ' ' &&
             line[3] != ' ') {
    // A line of a listing.
    searchFrom = line + 2;
  } else {
    return result;
  }
  const char* word = Find(searchFrom, end, "in");
  if (word == nullptr) word = Find(searchFrom, end, "out");
  if (word == nullptr || word == line) return result;
  char before = word[-1];
  if (failed || before == '?') {
    result.failed = true;
  } else if (before != ' ') {
    return result;
  }
  result.found = true;
  result.start = word;
  return result;
}

// Stores a channel line; true when the channel's value changed.
bool StoreChannel(ControlState* state, const ChannelLine& channel,
                  const char* end) {
  ControlChannel* set =
      channel.start[0] == 'i' ? state->inputs : state->outputs;
  ControlChannel* target = nullptr;
  for (int i = 0; i < kChannelCount && target == nullptr; ++i)
    if (WordEq(channel.start, set[i].name)) target = &set[i];
  if (target == nullptr) return false;
  // The value as stored: the channel word and the rest of the line, after a
  // '?' for a failed reply.
  char value[kChannelValueSize];
  std::size_t at = 0;
  if (channel.failed) value[at++] = '?';
  std::size_t room = kChannelValueSize - 1 - at;
  std::size_t length = static_cast<std::size_t>(end - channel.start);
  if (length > room) length = room;
  std::memcpy(value + at, channel.start, length);
  value[at + length] = 0;
  if (std::strcmp(value, target->value) == 0) return false;
  std::memcpy(target->value, value, sizeof value);
  return true;
}

bool UpdateLine(ControlState* state, const char* line, const char* end) {
  ChannelLine channel = FindChannelLine(line, end);
  if (channel.found) return StoreChannel(state, channel, end);
  std::size_t length = static_cast<std::size_t>(end - line);
  if (Find(line, end, " autonomous") == nullptr ||
      SameCut(state->autonomous, kAutonomousSize, line, length))
    return false;
  CopyCut(state->autonomous, kAutonomousSize, line, length);
  return true;
}

}  // namespace

void ControlState::Reset(ControlState* state) {
  for (int i = 0; i < kChannelCount; ++i) {
    std::snprintf(state->inputs[i].name, kChannelNameSize, "%s%d", "in", i + 1);
    std::snprintf(state->outputs[i].name, kChannelNameSize, "%s%d", "out",
                  i + 1);
    state->inputs[i].value[0] = 0;
    state->outputs[i].value[0] = 0;
  }
  state->autonomous[0] = 0;
}

bool ControlState::Update(ControlState* state, const char* text) {
  bool changed = false;
  const char* p = text;
  while (*p != 0) {
    const char* end = p;
    while (*end != 0 && *end != '\n' && *end != '\r') ++end;
    if (end > p && UpdateLine(state, p, end)) changed = true;
    p = *end != 0 ? end + 1 : end;
  }
  return changed;
}

std::size_t ControlState::ListText(const ControlState* state, char* out,
                                   std::size_t outSize) {
  if (outSize == 0) return 0;
  ReplyWriter list(out, outSize > static_cast<std::size_t>(INT32_MAX)
                            ? INT32_MAX
                            : static_cast<int32_t>(outSize));
  list.ListHead("get: list");
  for (const ControlChannel* set : {state->inputs, state->outputs}) {
    for (int i = 0; i < kChannelCount; ++i) {
      if (set[i].value[0] == 0) continue;
      list.Append(": ");
      list.Append(set[i].value);
      list.Append("\n");
    }
  }
  list.ListEnd();
  return static_cast<std::size_t>(list.Length());
}

ControlState* SourceState(const char* login) {
  char key[kStateLoginSize];
  CopyCut(key, sizeof key, login, std::strlen(login));
  ControlState* last = nullptr;
  for (ControlState* s = SourceStates; s != nullptr; s = s->next) {
    if (std::strcmp(s->login, key) == 0 && key[0] != 0) return s;
    last = s;
  }
  for (ControlState* s = SourceStates; s != nullptr; s = s->next) {
    if (s->login[0] == 0) {
      std::memcpy(s->login, key, sizeof key);
      return s;
    }
  }
  ControlState* made = new ControlState();
  ControlState::Reset(made);
  std::memcpy(made->login, key, sizeof key);
  made->next = nullptr;
  if (last == nullptr) {
    SourceStates = made;
  } else {
    last->next = made;
  }
  return made;
}

void ClearSourceStates() {
  while (SourceStates != nullptr) {
    ControlState* next = SourceStates->next;
    delete SourceStates;
    SourceStates = next;
  }
}

}  // namespace qv

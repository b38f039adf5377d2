// The configuration server's record of the last known state of each source
// that sends "ctl" messages: 16 input and 16 output channels and the last
// " autonomous" line.  Used by the cfgserver's message handling (to log only
// changes) and by the compaction of control logs.  Single-threaded: the
// server's main loop only.
#ifndef QV_PROGRAMS_CONTROL_STATE_H
#define QV_PROGRAMS_CONTROL_STATE_H

#include <cstddef>

namespace qv {

// A source login as kept here: at most 7 characters.
constexpr int kStateLoginSize = 8;
// The last " autonomous" line: at most 79 characters.
constexpr int kAutonomousSize = 80;
// Channel names "in1".."in16", "out1".."out16".
constexpr int kChannelNameSize = 8;
// A channel's value: the line from the channel word on, at most 15
// characters.
constexpr int kChannelValueSize = 16;
constexpr int kChannelCount = 16;
// Room that always holds ControlState::ListText: the head, 32 value lines
// of ": " + 15 characters + line feed, the end line and a NUL.
constexpr std::size_t kStateListSize =
    15 + 2 * kChannelCount * (2 + kChannelValueSize) + 3 + 1;

struct ControlChannel {
  char name[kChannelNameSize];
  char value[kChannelValueSize];
};

struct ControlState {
  ControlState* next;                     // chain of SourceStates
  char login[kStateLoginSize];            // empty: a free record
  char autonomous[kAutonomousSize];       // last line with " autonomous"
  ControlChannel inputs[kChannelCount];   // in1..in16
  ControlChannel outputs[kChannelCount];  // out1..out16

  // Names the 32 channels and empties every value and the autonomous line;
  // the login and the link are left alone.
  static void Reset(ControlState* state);

  // Takes the channel lines and the " autonomous" lines of a NUL-ended text
  // (lines end at a line feed or carriage return).  True when any stored
  // value changed.  Values longer than their fields are cut.
  static bool Update(ControlState* state, const char* text);

  // Writes "Ok get: list :\n", ": <value>\n" for each input and then each
  // output channel that has a value, and ":.\n" into out (NUL-ended, cut to
  // outSize - 1).  Returns the length written.
  static std::size_t ListText(const ControlState* state, char* out,
                              std::size_t outSize);
};

// The records of every source seen, in order of creation; never freed.
extern ControlState* SourceStates;

// The record of a source login (cut to 7 characters): the one that holds
// it, else the first free record given that login, else a new record, Reset
// and added.  Never null.
ControlState* SourceState(const char* login);

// Frees every record of SourceStates.  For tests.
void ClearSourceStates();

}  // namespace qv

#endif  // QV_PROGRAMS_CONTROL_STATE_H

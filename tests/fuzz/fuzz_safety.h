// Keeps the texts that fuzz targets hand to command and file handlers
// inside the target's throw-away folder: those handlers reach whatever file
// their caller names, and the fuzzers run with the rights of their user.
// Also the fakes for the command processor and the clock setter, so that
// no command line runs and the machine's clock is never set.
#ifndef QV_TESTS_FUZZ_FUZZ_SAFETY_H
#define QV_TESTS_FUZZ_FUZZ_SAFETY_H

#include <cstddef>
#include <string>

namespace qv::fuzz {

// True when the text names no other folder: no separator, no "..".
inline bool StaysInFolder(const std::string& text) {
  return text.find('/') == std::string::npos &&
         text.find('\\') == std::string::npos &&
         text.find("..") == std::string::npos;
}

// The same text with every separator and every second dot of ".." made
// harmless, for targets that would rather go on than skip.
inline std::string KeptInFolder(std::string text) {
  for (char& c : text)
    if (c == '/' || c == '\\') c = '_';
  for (std::size_t at = text.find(".."); at != std::string::npos;
       at = text.find("..", at))
    text[at + 1] = '_';
  return text;
}

// Puts fakes in place of the command processor (it writes a fixed
// "tmp_syst") and of the clock setter (it checks the text it is given and
// sets nothing).  In fuzz_safety.cc, apart from the headers of the message
// folder, which name a version text of their own.
void InstallFakes();

}  // namespace qv::fuzz

#endif  // QV_TESTS_FUZZ_FUZZ_SAFETY_H

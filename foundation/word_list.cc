#include "foundation/word_list.h"

#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

bool IsSeparator(char c, const char* separators) {
  if (c == '\t') return true;
  if (c == 0 || separators == nullptr) return false;
  return std::strchr(separators, c) != nullptr;
}

bool EndsLine(char c) { return c == 0 || c == '\r' || c == '\n'; }

}  // namespace

int WordList::Split(char* text, const char* separators, bool cut) {
  count_ = 0;
  count2_ = 0;
  if (text == nullptr) return 0;
  char* p = text;
  while (*p != 0 && IsSeparator(*p, separators)) ++p;
  if (EndsLine(*p)) return 0;
  words_[0] = p;
  count_ = 1;
  while (count_ < kWordListMax && !EndsLine(*p)) {
    if (IsSeparator(*p, separators)) *p = ' ';
    if (*p == ' ') {
      if (cut) *p = 0;
      ++p;
      // Only blanks and tabs join the gap.  The first character of the new
      // word is stepped over unexamined, so a separator there stays part of
      // the word (":b" in "a :b").
      while (*p == ' ' || *p == '\t') ++p;
      if (EndsLine(*p)) break;
      words_[count_++] = p;
    }
    ++p;
  }
  // With 20 words recorded the loop stops at the start of the last one; its
  // end is then the end of its own word, which the loop below finds.
  if (cut) {
    if (count_ == kWordListMax) {
      while (!EndsLine(*p) && !IsSeparator(*p, separators) && *p != ' ') ++p;
    }
    *p = 0;
  }
  count2_ = count_;
  return count_;
}

const char* WordList::Word(int i) const {
  if (i < 0 || i >= count_) return "";
  return words_[i];
}

int WordList::Number(int i) const {
  return static_cast<int>(std::strtol(Word(i), nullptr, 10));
}

}  // namespace qv

// WordList: splits a text in place into up to 20 words at blanks, tabs and
// caller-given separators.  Used by the control-message handling, the
// settings readers and ParseAddressList.  Owns nothing: the positions point
// into the caller's text.  Single-threaded per object.
#ifndef QV_FOUNDATION_WORD_LIST_H
#define QV_FOUNDATION_WORD_LIST_H

namespace qv {

// Most positions recorded.
constexpr int kWordListMax = 20;

class WordList {
 public:
  WordList() = default;

  // Splits `text` (NUL-ended, changed in place: separators and tabs become
  // blanks, and with `cut` NULs end the words).  A null text gives 0 words.
  // Returns the number of words, at most 20; words end at a CR or LF.
  int Split(char* text, const char* separators, bool cut);

  // The text at word i, or "" when i is not below the count.  Without cut
  // it runs to the end of the text.
  const char* Word(int i) const;
  // Word(i) read as a signed decimal number (0 when there is none).
  int Number(int i) const;

  int Count() const { return count_; }

 private:
  int count_ = 0;
  int count2_ = 0;  // second copy of the count, as the record keeps it
  char* words_[kWordListMax] = {};
};

}  // namespace qv

#endif  // QV_FOUNDATION_WORD_LIST_H

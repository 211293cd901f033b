/*
 * Splits a command path into its first word and the remainder.
 */
#include "common/command_word.h"

namespace rfe {

void SplitCommandWord(const COVString& text, COVString& word, COVString& rest) {
  COVString remaining(text);
  remaining.TrimLeft(" /");
  const int cut = remaining.Find('/');
  if (cut <= 0) {
    word = remaining;
    rest.Empty();
  } else {
    word = remaining.Left(cut);
    // "/a/b/c" gives "a" and "b/c"; later slashes stay in rest.
    rest = remaining.Mid(cut + 1);
  }
  word.Trim();
  rest.Trim();
}

}  // namespace rfe

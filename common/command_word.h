// The command word rule of both dispatchers: leading blanks and "/" dropped,
// cut at the first remaining "/", both pieces trimmed.
#ifndef COMMON_COMMAND_WORD_H_
#define COMMON_COMMAND_WORD_H_

#include "platform/orvelfc/ovstring.h"

namespace rfe {

void SplitCommandWord(const COVString& text, COVString& word, COVString& rest);

}  // namespace rfe

#endif  // COMMON_COMMAND_WORD_H_

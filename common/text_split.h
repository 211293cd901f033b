// Cutting a text into pieces and reading numbers from them, as region
// references and project names are read.
#ifndef COMMON_TEXT_SPLIT_H_
#define COMMON_TEXT_SPLIT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/orvelfc/ovstring.h"

namespace rfe {

// Appends to |pieces| the texts between occurrences of |separator|; empty
// pieces stay, except an empty last one.  An empty text gives no piece.
void SplitString(const COVString& text, const char* separator, std::vector<COVString>& pieces);

// Removes spaces (0x20 only) from both ends of |text| in place.
std::string& TrimSpaces(std::string& text);

// The decimal number at the start of |text| after white space and an
// optional sign, saturated to the 32-bit range; 0 when there are no digits.
std::int32_t ParseLeadingInt(const char* text);

}  // namespace rfe

#endif  // COMMON_TEXT_SPLIT_H_

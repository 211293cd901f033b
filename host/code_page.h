// Conversion between UTF-8 and the plug-in's code page, GB18030: the texts
// that cross the host functions are in the code page, the log and the file
// system use UTF-8.
//
// Bytes that are not a character of the source encoding become U+FFFD, so a
// conversion never fails and never throws.  Thread-safe: each thread keeps
// its own converters.
#ifndef HOST_CODE_PAGE_H_
#define HOST_CODE_PAGE_H_

#include <string>
#include <string_view>

namespace orvel {

std::string CodePageToUtf8(std::string_view text);
std::string Utf8ToCodePage(std::string_view text);

}  // namespace orvel

#endif  // HOST_CODE_PAGE_H_

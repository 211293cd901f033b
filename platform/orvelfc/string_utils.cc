// The foundation library's conversions are the platform's own.
#include "platform/orvelfc/string_utils.h"

#include "platform/code_page.h"

namespace OVStringUtils {

// No length is passed for |text|, so its end has to be marked in the text itself.
int UTF82Unicode(const char* text, char16_t* buffer, int count) { return platform::Utf8ToUtf16(text, buffer, count); }

int Unicode2Ansi(const char16_t* text, char* buffer, int count) {
  return platform::Utf16ToCodePage(text, buffer, count);
}

// The view carries its own length, so |ansi| needs no closing NUL, and the result owns its bytes.
std::string AnsiToUtf8(std::string_view ansi) { return platform::CodePageToUtf8(ansi); }

std::string Utf8ToAnsi(std::string_view utf8) { return platform::Utf8ToCodePage(utf8); }

bool IsValidUtf8(std::string_view bytes) { return platform::IsValidUtf8(bytes); }

}  // namespace OVStringUtils

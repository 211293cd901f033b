// The foundation library's text conversions between UTF-8, UTF-16 and the
// plug-in's code page: the contracts of the platform's own conversions
// (platform/code_page.h), under the library's names.
#ifndef PLATFORM_ORVELFC_STRING_UTILS_H_
#define PLATFORM_ORVELFC_STRING_UTILS_H_

#include <string>
#include <string_view>

namespace OVStringUtils {

int UTF82Unicode(const char* text, char16_t* buffer, int count);
int Unicode2Ansi(const char16_t* text, char* buffer, int count);

// Whole-text helpers for the places that convert a text at once.
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

// True when |bytes| is well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

}  // namespace OVStringUtils

#endif  // PLATFORM_ORVELFC_STRING_UTILS_H_

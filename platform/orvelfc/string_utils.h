// Text conversion between UTF-8, UTF-16 and the plug-in's code page.
//
// The code page is GB18030 (Windows code page 54936): byte-identical to code
// page 936 for every character 936 holds, and able to hold every other
// Unicode character, so nothing turns into "?".  Conversions never throw:
// invalid input becomes U+FFFD.
//
// The counted functions follow the Windows convention: called with a null
// buffer (or count 0) they return the units needed, terminating NUL
// included; called with a buffer of at least that size they fill it and
// return the units written, NUL included.  Thread-safe; after a thread's
// first call they allocate nothing on the heap.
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

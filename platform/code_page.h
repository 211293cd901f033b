// Text conversion between UTF-8, UTF-16 and the plug-in's code page, for
// every layer above: the file and Windows-call layers convert paths with it,
// and the foundation library's string helpers are these functions.
//
// The code page is GB18030 (Windows code page 54936): byte-identical to code
// page 936 for every character 936 holds, and able to hold every other
// Unicode character, so nothing turns into "?".  Conversions never throw:
// invalid input becomes U+FFFD.
//
// The counted functions follow the Windows convention: called with a null
// buffer (or count 0) they return the units needed, terminating NUL
// included; called with a buffer of at least that size they fill it and
// return the units written, NUL included; a buffer too small gets 0.
// Thread-safe; after a thread's first call they allocate nothing on the heap.
#ifndef PLATFORM_CODE_PAGE_H_
#define PLATFORM_CODE_PAGE_H_

#include <string>
#include <string_view>

namespace platform {

int Utf8ToUtf16(const char* text, char16_t* buffer, int count);
int Utf16ToCodePage(const char16_t* text, char* buffer, int count);

// Whole texts.
std::string CodePageToUtf8(std::string_view text);
std::string Utf8ToCodePage(std::string_view utf8);

// True when |bytes| is well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

}  // namespace platform

#endif  // PLATFORM_CODE_PAGE_H_

// Windows: text conversion between UTF-16, UTF-8 and the plug-in's code page
// through MultiByteToWideChar and WideCharToMultiByte.
//
// The plug-in's code page is GB18030 (54936), or the Chinese code page 936
// on a system that lacks 54936: both hold the same bytes for every character
// of 936, and with 936 the characters outside it become "?".  A byte that
// starts no character of its encoding becomes U+FFFD, and so does an unpaired
// surrogate; U+FFFD itself is written as the code page holds it ("?" in 936).
//
// The counting conversions return the units of the result, without a
// terminating NUL, and write nothing when |out| is null; otherwise |out| has
// room for that many units.  They allocate nothing.  Texts longer than
// INT_MAX units convert to nothing.
#ifndef PLATFORM_CODE_PAGE_WINDOWS_H_
#define PLATFORM_CODE_PAGE_WINDOWS_H_

#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace platform {

// 54936 when the system has it, else 936.
UINT PluginCodePage();

// Bytes of |code_page| (CP_UTF8 included) to UTF-16.
int DecodeToUtf16(UINT code_page, std::string_view in, wchar_t* out);
int DecodeToUtf16(UINT code_page, std::string_view in, char16_t* out);
// UTF-16 to bytes of |code_page|.
int EncodeFromUtf16(UINT code_page, std::wstring_view in, char* out);
int EncodeFromUtf16(UINT code_page, std::u16string_view in, char* out);

// Whole texts.
std::wstring ToWide(UINT code_page, std::string_view in);
std::string FromWide(UINT code_page, std::wstring_view in);

// A path in the plug-in's code page as the wide text that the system's
// calls take, so that no path depends on the machine's ANSI code page.
inline std::wstring WidePath(const char* path) { return ToWide(PluginCodePage(), path ? path : ""); }

}  // namespace platform

#endif  // PLATFORM_CODE_PAGE_WINDOWS_H_

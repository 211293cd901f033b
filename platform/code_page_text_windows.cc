// Code page conversions through the system's MultiByteToWideChar and
// WideCharToMultiByte (see platform/code_page_windows.h for the code page
// and the replacement of invalid input).
#include <climits>
#include <string>

#include "platform/code_page.h"
#include "platform/code_page_windows.h"

namespace platform {
namespace {

// Finishes a counted conversion of |units| units: counts when |buffer| is
// null or |count| is 0, else fills |buffer| through |fill| and terminates
// it.  A buffer too small for the whole text is left empty and gives 0.
template <typename Unit, typename Fill>
int CountedResult(int units, Unit* buffer, int count, Fill&& fill) {
  if (buffer == nullptr || count <= 0) return units + 1;
  if (count < units + 1) {
    buffer[0] = 0;
    return 0;
  }
  fill(buffer);
  buffer[units] = 0;
  return units + 1;
}

// Through the UTF-16 form of the whole text.  Its buffer is the call's
// own, not one kept per thread: a thread-local object with a destructor is
// destroyed at its thread's exit after the MinGW-w64 runtime has already
// freed its storage, which frees memory that other threads have since
// taken.
std::string Convert(UINT from, UINT to, std::string_view text) {
  std::wstring wide;
  wide.resize(static_cast<size_t>(DecodeToUtf16(from, text, static_cast<wchar_t*>(nullptr))));
  DecodeToUtf16(from, text, wide.data());
  return FromWide(to, wide);
}

}  // namespace

int Utf8ToUtf16(const char* text, char16_t* buffer, int count) {
  if (text == nullptr) return 0;
  const std::string_view in(text);
  const int units = DecodeToUtf16(CP_UTF8, in, static_cast<char16_t*>(nullptr));
  return CountedResult(units, buffer, count, [&in](char16_t* out) { DecodeToUtf16(CP_UTF8, in, out); });
}

int Utf16ToCodePage(const char16_t* text, char* buffer, int count) {
  if (text == nullptr) return 0;
  const std::u16string_view in(text);
  const UINT code_page = PluginCodePage();
  const int bytes = EncodeFromUtf16(code_page, in, nullptr);
  return CountedResult(bytes, buffer, count, [&in, code_page](char* out) { EncodeFromUtf16(code_page, in, out); });
}

std::string CodePageToUtf8(std::string_view ansi) { return Convert(PluginCodePage(), CP_UTF8, ansi); }

std::string Utf8ToCodePage(std::string_view utf8) { return Convert(CP_UTF8, PluginCodePage(), utf8); }

bool IsValidUtf8(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return false;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0) >
         0;
}

}  // namespace platform

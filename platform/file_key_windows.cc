/*
 * Makes the key from the absolute path, lowercased as a whole and then converted to UTF-8.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/code_page_windows.h"
#include "platform/file_key.h"

namespace platform {

std::string FileKey(const char* path) {
  const std::wstring wide = WidePath(path);
  std::vector<wchar_t> full(wide.size() + MAX_PATH + 1);
  DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // For a buffer that is too small the call returns the size needed, terminator included; on
  // success it returns the length without it. So a result at or above the buffer's size means a
  // second try.
  if (length >= full.size()) {
    full.resize(length + 1);
    length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (length == 0 || length >= full.size()) return CodePageToUtf8(path ? path : "");
  // Names differ only in case on one file, so one case keys them all.
  std::vector<wchar_t> lower(length);
  // Lengths are passed explicitly, so no terminator is written or counted. If the mapping fails,
  // the key keeps the path's own case.
  if (LCMapStringW(LOCALE_INVARIANT, LCMAP_LOWERCASE, full.data(), static_cast<int>(length), lower.data(),
                   static_cast<int>(length)) == static_cast<int>(length))
    std::copy(lower.begin(), lower.end(), full.begin());
  // The first call only measures the UTF-8 bytes, the second fills them in.
  const int units = WideCharToMultiByte(CP_UTF8, 0, full.data(), static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(units > 0 ? units : 0), '\0');
  if (units > 0) WideCharToMultiByte(CP_UTF8, 0, full.data(), static_cast<int>(length), out.data(), units, nullptr, nullptr);
  return out;
}

}  // namespace platform

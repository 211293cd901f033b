// Windows: the plug-in's "A" calls over the system's wide calls, with every
// path in the plug-in's code page, and the helpers of win_api.h.
#include "platform/win_api.h"

#include <cstring>
#include <mutex>
#include <string>

#include "platform/code_page_windows.h"

namespace {

std::mutex g_override_mutex;
std::string g_override_path;  // guarded by g_override_mutex; empty: none
bool g_override_set = false;  // guarded by g_override_mutex

// The full file name of |module| (the executable for null), however long;
// empty on failure.
std::wstring ModuleFileNameW(HMODULE module) {
  std::wstring name(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return std::wstring();
    if (n < name.size()) {
      name.resize(n);
      return name;
    }
    name.resize(name.size() * 2);  // cut: try again with more room
  }
}

}  // namespace

void SetModuleFileNameForTesting(const char* path) {
  std::lock_guard<std::mutex> lock(g_override_mutex);
  g_override_set = path != nullptr;
  g_override_path = path ? path : "";
}

DWORD PlatformGetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    if (g_override_set) name = g_override_path;
  }
  if (name.empty()) {
    const std::wstring wide = ModuleFileNameW(module);
    if (wide.empty()) return 0;
    name = platform::FromWide(platform::PluginCodePage(), wide);
  }
  const size_t n = name.size() < size - 1 ? name.size() : size - 1;
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

DWORD PlatformGetFileAttributesA(LPCSTR path) {
  if (path == nullptr) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(platform::WidePath(path).c_str());
}

LONG InterlockedRead(const volatile LONG* target) { return __atomic_load_n(target, __ATOMIC_ACQUIRE); }

HMODULE PlatformModuleOf(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return nullptr;
  return module;
}

// POSIX stand-ins for the Windows calls of win_api.h.
#include <dlfcn.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/code_page.h"
#include "platform/path_case.h"
#include "platform/win_api.h"

namespace {

std::mutex g_override_mutex;
std::string g_override_path;  // guarded by g_override_mutex; empty: none
bool g_override_set = false;  // guarded by g_override_mutex

}  // namespace

void SetModuleFileNameForTesting(const char* path) {
  std::lock_guard<std::mutex> lock(g_override_mutex);
  g_override_set = path != nullptr;
  g_override_path = path ? path : "";
}

// The handle is the address itself. GetModuleFileNameA passes it to dladdr, which finds the
// library around it, so handles taken from two addresses in one module differ yet give the same
// file name.
HMODULE PlatformModuleOf(const void* address) { return const_cast<void*>(address); }

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  std::string name;
  {
    // The lock covers only the copy; the lookup and the conversion below run without it.
    std::lock_guard<std::mutex> lock(g_override_mutex);
    if (g_override_set) name = g_override_path;
  }
  if (name.empty()) {
    Dl_info info;
    if (module == nullptr || dladdr(module, &info) == 0 || info.dli_fname == nullptr) return 0;
    name = platform::Utf8ToCodePage(info.dli_fname);
  }
  // |size| is at least 1 here, so |size| - 1 cannot wrap. With |size| 4, "abcdef" is cut to "abc"
  // and the result is 3.
  const size_t n = name.size() < size - 1 ? name.size() : size - 1;
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

DWORD GetFileAttributesA(LPCSTR path) {
  if (path == nullptr) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (!platform::StatMatchingCase(platform::CodePageToUtf8(path), st)) return INVALID_FILE_ATTRIBUTES;
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps the nanoseconds below the one second
  // that nanosleep accepts.
  timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep stores the time still left in |ts|, so a sleep broken by a signal goes on with the
  // rest instead of starting over. Any other error ends the loop.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
  // On success |comparand| is untouched and already equals the old value, so either way the
  // previous value is returned. A caller knows that the exchange took place when the result equals
  // the comparand it passed.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;  // on failure the builtin stored the value it found
}

LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedIncrement(volatile LONG* target) {
  // Unsigned arithmetic: the counters wrap instead of overflowing.
  return static_cast<LONG>(__atomic_add_fetch(reinterpret_cast<volatile DWORD*>(target), 1u, __ATOMIC_SEQ_CST));
}

LONG InterlockedDecrement(volatile LONG* target) {
  // Unsigned as in InterlockedIncrement: 0 goes to 0xFFFFFFFF, which reads as -1.
  return static_cast<LONG>(__atomic_sub_fetch(reinterpret_cast<volatile DWORD*>(target), 1u, __ATOMIC_SEQ_CST));
}

LONG InterlockedRead(const volatile LONG* target) { return __atomic_load_n(target, __ATOMIC_ACQUIRE); }

#include "platform/plugin_module.h"

#include "platform/path_sep.h"
#include "platform/win_api.h"

#if defined(_WIN32)

HMODULE g_hPluginModule = nullptr;

// Records the module handle when the process attaches the library.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) g_hPluginModule = module;
  return TRUE;
}

#else

// There is no process-attach call here: the handle is an address inside the
// library, recorded by static initialisation when the library is loaded.
HMODULE g_hPluginModule = PlatformModuleOf(reinterpret_cast<const void*>(&g_hPluginModule));

#endif

namespace platform {
namespace {

constexpr char kLongPathPrefix[] = "\\\\?\\";
constexpr DWORD kLongestName = 32768;  // the longest path the system knows

}  // namespace

std::string ModuleDirectory() {
  // A name that fills the buffer may have been cut: read it again with more room.
  std::string name;
  DWORD written = 0;
  for (DWORD room = 512; room <= kLongestName; room *= 2) {
    name.assign(room, '\0');
    written = GetModuleFileNameA(g_hPluginModule, name.data(), room);
    if (written < room - 1) break;
  }
  if (written == 0) return std::string();
  name.resize(written);
  if (name.compare(0, sizeof(kLongPathPrefix) - 1, kLongPathPrefix) == 0) name.erase(0, sizeof(kLongPathPrefix) - 1);
  const size_t cut = name.rfind(OV_PATH_SEP);
  return cut == std::string::npos ? std::string(".") : name.substr(0, cut);
}

}  // namespace platform

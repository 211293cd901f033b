#include "plugin/plugin_module.h"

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

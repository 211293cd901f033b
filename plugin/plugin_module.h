// The plug-in library's own module handle, recorded when the process loads
// it; the crash report and the project paths find the library's directory
// from it.
#ifndef PLUGIN_PLUGIN_MODULE_H_
#define PLUGIN_PLUGIN_MODULE_H_

#include "platform/win_types.h"

extern HMODULE g_hPluginModule;

#endif  // PLUGIN_PLUGIN_MODULE_H_

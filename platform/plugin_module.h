// The plug-in library's own module handle, recorded when the process loads
// it, and the directory that holds the library: the crash report, the
// exception dump and the project paths all work from that directory.
#ifndef PLATFORM_PLUGIN_MODULE_H_
#define PLATFORM_PLUGIN_MODULE_H_

#include <string>

#include "platform/win_types.h"

extern HMODULE g_hPluginModule;

namespace platform {

// The directory of the plug-in library's file, in the code page, without a
// trailing separator and without a "\\?\" long-path prefix; "." when the
// file name has no directory part; empty when the name cannot be had.  The
// whole name is read, however long.
std::string ModuleDirectory();

}  // namespace platform

#endif  // PLATFORM_PLUGIN_MODULE_H_

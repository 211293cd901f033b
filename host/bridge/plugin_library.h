// The request plug-in, loaded from its shared library.
//
// Load() opens the library with every symbol bound at once and resolves its
// three exports; the host functions that the plug-in imports are resolved
// against this executable.  The library is never unloaded: the process
// ends with it loaded, so that nothing the plug-in left behind (its static
// objects, its threads' local data) outlives its code.
#ifndef HOST_BRIDGE_PLUGIN_LIBRARY_H_
#define HOST_BRIDGE_PLUGIN_LIBRARY_H_

#include <memory>
#include <string>

#include "platform/isapi.h"

namespace orvel {

class PluginLibrary {
 public:
  // Null and |error| set (one line) when |path| cannot be loaded or lacks
  // one of the exports.
  static std::unique_ptr<PluginLibrary> Load(const std::string& path, std::string* error);

  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // 1 when the application starts, 2 when it stops.
  bool EntryPoint(int type) const { return entry_point_(type); }
  int ApiVersion() const { return api_version_(); }
  // Thread-safe as far as the plug-in is: it serves requests on many threads.
  bool ProcessRequest(EXTENSION_CONTROL_BLOCK* block) const { return process_request_(block); }

 private:
  using EntryPointFn = bool (*)(int);
  using ApiVersionFn = int (*)();
  using ProcessRequestFn = bool (*)(EXTENSION_CONTROL_BLOCK*);

  PluginLibrary() = default;

  EntryPointFn entry_point_ = nullptr;
  ApiVersionFn api_version_ = nullptr;
  ProcessRequestFn process_request_ = nullptr;
};

// Where the plug-in is when none is named: RegionFilesExtender.so beside
// the running executable (the build tree), else in ../lib/orvel/ beside it
// (an installed prefix).
std::string DefaultPluginPath();

// The page that an installed prefix serves, ../share/orvel/web beside the
// running executable, or "" when there is no such directory.
std::string DefaultWebDir();

// Why the two defaults above cannot be found, or "" when they can: the
// running executable is found through /proc/self/exe, which a root without
// /proc mounted (a bare chroot, a minimal container) lacks.
std::string DefaultPathProblem();

}  // namespace orvel

#endif  // HOST_BRIDGE_PLUGIN_LIBRARY_H_

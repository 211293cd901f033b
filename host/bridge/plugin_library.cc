/*
 * Opens the request plug-in, binds its three exports to typed function pointers, and works out
 * default places for the plug-in and the web page. Load returns either an object with all three
 * pointers set, or null with |error| filled in. The defaults start from the target of
 * /proc/self/exe rather than the working directory; DefaultPathProblem tells why that link cannot
 * be read.
 */
#include "host/bridge/plugin_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace orvel {
namespace {

template <typename Fn>
bool Resolve(void* handle, const char* name, const std::string& path, Fn* out, std::string* error) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    *error = "the plug-in \"" + path + "\" does not export " + name;
    return false;
  }
  *out = reinterpret_cast<Fn>(symbol);
  return true;
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::string& path, std::string* error) {
  // An absolute path, so that dlopen never searches the library path for a
  // bare file name; the directory stays the one given (no symlink resolved).
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(path, ec).string();
  if (ec || !std::filesystem::is_regular_file(absolute, ec)) {
    *error = "the plug-in \"" + path + "\" does not exist or is not a file";
    return nullptr;
  }
  // RTLD_NOW makes an unresolved function import fail here instead of at its first call;
  // RTLD_LOCAL keeps the plug-in's symbols out of the lookups of libraries loaded later.
  void* handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    *error = "cannot load the plug-in \"" + path + "\": " + (reason ? reason : "unknown error");
    return nullptr;
  }
  std::unique_ptr<PluginLibrary> plugin(new PluginLibrary());
  // The chain stops at the first export not found, so |error| names that one.
  if (!Resolve(handle, "ovEntryPoint", path, &plugin->entry_point_, error) ||
      !Resolve(handle, "ovGetApiVersion", path, &plugin->api_version_, error) ||
      !Resolve(handle, "ovProcessRequest", path, &plugin->process_request_, error)) {
    dlclose(handle);  // nothing of it has run
    return nullptr;
  }
  return plugin;
}

namespace {

constexpr const char* kPluginFile = "RegionFilesExtender.so";

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

}  // namespace

std::string DefaultPluginPath() {
  const std::filesystem::path dir = ExecutableDir();
  // Load makes this bare name absolute against the working directory.
  if (dir.empty()) return kPluginFile;
  std::error_code ec;
  const std::filesystem::path beside = dir / kPluginFile;
  const std::filesystem::path installed = dir.parent_path() / "lib" / "orvel" / kPluginFile;
  // With the executable in /opt/x/bin, |installed| is /opt/x/lib/orvel/RegionFilesExtender.so. It
  // is taken only when it exists and |beside| does not; with neither there, |beside| is returned
  // and Load's error names it.
  if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec)) return installed.string();
  return beside.string();
}

std::string DefaultPathProblem() {
  std::error_code ec;
  // read_symlink sets |ec| in the left operand, so the test of |ec| has to come after it.
  if (!std::filesystem::read_symlink("/proc/self/exe", ec).empty() && !ec) return "";
  return "the directory of orvel-server is unknown, since /proc/self/exe cannot be read (" + ec.message() +
         "): mount /proc in this root, or name the plug-in with --plugin FILE (and the page with --web DIR)";
}

std::string DefaultWebDir() {
  const std::filesystem::path dir = ExecutableDir();
  if (dir.empty()) return "";
  std::error_code ec;
  const std::filesystem::path web = dir.parent_path() / "share" / "orvel" / "web";
  return std::filesystem::is_directory(web, ec) ? web.string() : "";
}

}  // namespace orvel

// A copy of the plug-in DLL in a directory of its own, loaded with
// LoadLibraryW as the host loads it, so that what the plug-in writes beside
// itself (crash reports in "log") and reads beside itself (datasource.json)
// belongs to one test.  The copy imports the host's functions from the
// stand-in Orvel.dll and OrvelTileset.dll beside the test program.
#ifndef TESTS_WINDOWS_PLUGIN_COPY_H_
#define TESTS_WINDOWS_PLUGIN_COPY_H_

#include <string>

#include "platform/isapi.h"

namespace rfe {

class PluginCopy {
 public:
  using EntryPoint = bool (*)(int);
  using GetApiVersion = int (*)();
  using ProcessRequest = bool (*)(EXTENSION_CONTROL_BLOCK*);

  // Copies RegionFilesExtender.dll from beside the test program into
  // |directory| (UTF-8; made when missing) and loads the copy.
  explicit PluginCopy(const std::string& directory);
  ~PluginCopy();
  PluginCopy(const PluginCopy&) = delete;
  PluginCopy& operator=(const PluginCopy&) = delete;

  bool Loaded() const { return module_ != nullptr; }
  HMODULE Module() const { return module_; }

  // An export by name or by ordinal; null when there is none.
  FARPROC Export(const char* name) const;
  FARPROC Export(WORD ordinal) const;

  // The three exports, found by name.
  bool CallEntryPoint(int type) const;
  int CallGetApiVersion() const;
  bool CallProcessRequest(EXTENSION_CONTROL_BLOCK* request) const;

 private:
  HMODULE module_ = nullptr;
};

// Converts an export to its function type.
template <typename Function>
Function As(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

}  // namespace rfe

#endif  // TESTS_WINDOWS_PLUGIN_COPY_H_

/*
 * Copies the built DLL into a test's directory, loads that copy and looks up its exports for the
 * tests. The constructor does the copying and loading, the Call methods go through Export by name,
 * and the destructor unloads the module.
 */
#include "tests/windows/plugin_copy.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace rfe {

namespace fs = std::filesystem;

namespace {

// The plug-in as built, beside the test program.
fs::path BuiltPlugin() {
  wchar_t program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  return fs::path(program).parent_path() / L"RegionFilesExtender.dll";
}

}  // namespace

PluginCopy::PluginCopy(const std::string& directory) {
  const fs::path dir = PathFromUtf8(directory);
  fs::create_directories(dir);
  const fs::path copy = dir / L"RegionFilesExtender.dll";
  fs::copy_file(BuiltPlugin(), copy, fs::copy_options::overwrite_existing);
  module_ = LoadLibraryW(copy.c_str());
  // The failure is recorded but construction goes on, so a test checks Loaded() before it calls an
  // export.
  if (module_ == nullptr) ADD_FAILURE() << "LoadLibraryW failed with error " << GetLastError();
}

PluginCopy::~PluginCopy() {
  // Windows keeps the file of a loaded DLL in use, so the copy must be unloaded before its
  // directory can be removed.
  if (module_ != nullptr) FreeLibrary(module_);
}

FARPROC PluginCopy::Export(const char* name) const { return module_ ? GetProcAddress(module_, name) : nullptr; }

FARPROC PluginCopy::Export(WORD ordinal) const {
  return module_ ? GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)) : nullptr;
}

bool PluginCopy::CallEntryPoint(int type) const { return As<EntryPoint>(Export("ovEntryPoint"))(type); }

int PluginCopy::CallGetApiVersion() const { return As<GetApiVersion>(Export("ovGetApiVersion"))(); }

bool PluginCopy::CallProcessRequest(EXTENSION_CONTROL_BLOCK* request) const {
  return As<ProcessRequest>(Export("ovProcessRequest"))(request);
}

}  // namespace rfe

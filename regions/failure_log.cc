/*
 * Composes one-line failure causes with shortened paths, and separately writes a finished cause to
 * the plugin log.
 */
#include "regions/failure_log.h"

#include <optional>
#include <string_view>

#include "common/cp_text.h"
#include "common/plugin_log.h"
#include "platform/file_failure.h"

namespace rfe {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string DepotRelative(const char* path) {
  std::string_view rest(path != nullptr ? path : "");
  while (!rest.empty() && IsSeparator(rest.back())) rest.remove_suffix(1);
  std::size_t begin = rest.size();
  // Walks back to the second separator from the end: "/srv/depot/p1/Regions.json" gives
  // "p1/Regions.json", while "p1/Regions.json" is kept whole.
  for (int names = 0; begin > 0; --begin) {
    if (IsSeparator(rest[begin - 1]) && ++names == 2) break;
  }
  std::string relative(rest.substr(begin));
  for (char& c : relative) {
    // Without the cast, code page bytes from 0x80 up would be negative where char is signed, and
    // become '?'.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    if (c == '\\') c = '/';
  }
  return relative;
}

std::string FileFailureCause(const char* path, const char* otherwise) {
  // A noted failure is reported under its own path, which may differ from |path|.
  if (const std::optional<platform::FileFailure> failure = platform::LastFileFailure()) {
    return std::string(platform::FileStepName(failure->step)) + " " + DepotRelative(failure->path.c_str()) + ": " +
           failure->reason;
  }
  return DepotRelative(path) + ": " + otherwise;
}

void LogCause(const FailureCause& failure) {
  if (failure.what == nullptr) return;
  PluginLog(CpText(failure.what) + CpText(u8"：") + failure.cause.c_str());
}

}  // namespace rfe

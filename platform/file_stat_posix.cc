#include <sys/stat.h>

#include <string>

#include "platform/code_page.h"
#include "platform/path_case.h"
#include "platform/file_stat.h"
#include "platform/file_version_posix.h"

namespace platform {

bool StatFileVersion(const char* path, FileVersion& version) {
  version = FileVersion{};
  const std::string native = MatchPathCase(CodePageToUtf8(path ? path : ""));
  struct stat st;
  if (native.empty() || ::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  version = VersionOfStat(st);
  return true;
}

}  // namespace platform

/*
 * Fills a FileVersion from a single stat lookup, either matching the path's case or taking it as
 * spelled. Nothing is opened, so a FIFO cannot block the caller.
 */
#include <sys/stat.h>

#include <string>

#include "platform/code_page.h"
#include "platform/file_stat.h"
#include "platform/file_version_posix.h"
#include "platform/path_case.h"

namespace platform {

bool StatFileVersion(const char* path, FileVersion& version) {
  version = FileVersion{};
  struct stat st;
  if (!StatMatchingCase(CodePageToUtf8(path ? path : ""), st) || !S_ISREG(st.st_mode)) return false;
  version = VersionOfStat(st);
  return true;
}

bool StatFileVersionAsSpelled(const char* path, FileVersion& version) {
  // Reset first, so a false return never leaves an earlier file's version behind.
  version = FileVersion{};
  struct stat st;
  if (path == nullptr || ::stat(CodePageToUtf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  version = VersionOfStat(st);
  return true;
}

}  // namespace platform

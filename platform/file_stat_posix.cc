#include <sys/stat.h>

#include <string>

#include "platform/code_page.h"
#include "platform/file_stat.h"

namespace platform {

bool StatFileVersion(const char* path, FileVersion& version) {
  version = FileVersion{};
  const std::string native = CodePageToUtf8(path ? path : "");
  struct stat st;
  if (native.empty() || ::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  version.device = static_cast<std::uint64_t>(st.st_dev);
  version.inode = static_cast<std::uint64_t>(st.st_ino);
  version.size = static_cast<std::uint64_t>(st.st_size);
  version.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  version.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  version.known = true;
  return true;
}

}  // namespace platform

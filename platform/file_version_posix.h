// The version of a file as POSIX's stat tells it (see FileVersion).
#ifndef PLATFORM_FILE_VERSION_POSIX_H_
#define PLATFORM_FILE_VERSION_POSIX_H_

#include <sys/stat.h>

#include <cstdint>

#include "platform/file_io.h"
#include "platform/version_tick.h"

namespace platform {

// Turns one stat result into a FileVersion marked as known, with both times as nanoseconds since
// the epoch.
inline FileVersion VersionOfStat(const struct stat& st) {
  FileVersion version;
  version.device = static_cast<std::uint64_t>(st.st_dev);
  version.inode = static_cast<std::uint64_t>(st.st_ino);
  version.size = static_cast<std::uint64_t>(st.st_size);
  // Widened before multiplying: 3 s makes 3000000000, too much for a signed 32-bit value.
  version.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  version.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  version.known = true;
  // Comes last, so that it gets a version with the fields above set.
  ApplyVersionTick(version);
  return version;
}

}  // namespace platform

#endif  // PLATFORM_FILE_VERSION_POSIX_H_

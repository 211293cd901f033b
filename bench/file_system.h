// The kind of file system that holds a path, for a benchmark's label: its
// figures mean little on tmpfs, where nothing reaches a disk.
#ifndef BENCH_FILE_SYSTEM_H_
#define BENCH_FILE_SYSTEM_H_

#include <sys/vfs.h>

#include <string>

namespace bench {

inline std::string FileSystemOf(const std::string& path) {
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return "unknown";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    default: return "other";
  }
}

}  // namespace bench

#endif  // BENCH_FILE_SYSTEM_H_

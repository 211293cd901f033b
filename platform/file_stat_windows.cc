/*
 * Builds a file's version from its metadata through a briefly opened handle, without reading its
 * contents. Identity and size come from one query and the times from another, both on the same
 * handle, so a rename in between cannot mix two files.
 */
#include "platform/code_page_windows.h"
#include "platform/file_stat.h"
#include "platform/version_tick.h"

namespace platform {
namespace {

// A FILETIME-style count of 100 ns ticks since 1601, as nanoseconds since 1970.
std::int64_t Nanoseconds(LONGLONG ticks) {
  // A tick count of 116444736010000000 is 10000000 past this base, which gives 1000000000 ns, one
  // second into 1970.
  constexpr LONGLONG kTicksTo1970 = 116444736000000000LL;
  return (static_cast<std::int64_t>(ticks) - kTicksTo1970) * 100;
}

}  // namespace

bool StatFileVersion(const char* path, FileVersion& version) {
  // Cleared first, so that the early returns leave no stale version behind.
  version = FileVersion{};
  const HANDLE file =
      CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  // FILE_BASIC_INFO is queried as well because the first structure has no change time.
  const bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                  !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                  GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
  CloseHandle(file);
  if (!ok) return false;
  version.device = info.dwVolumeSerialNumber;
  version.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  version.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  version.modified_ns = Nanoseconds(basic.LastWriteTime.QuadPart);
  version.changed_ns = Nanoseconds(basic.ChangeTime.QuadPart);
  version.known = true;
  ApplyVersionTick(version);
  return true;
}

// Windows finds a name in any case itself.
bool StatFileVersionAsSpelled(const char* path, FileVersion& version) { return StatFileVersion(path, version); }

}  // namespace platform

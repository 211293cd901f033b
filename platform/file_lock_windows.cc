// LockFileEx on the lock file's first byte; the lock belongs to the handle.
#include <string>

#include "platform/code_page_windows.h"
#include "platform/file_lock.h"

namespace platform {
namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

bool FileLock::Open(const char* path) {
  Close();
  // Sharing everything lets other holders open the same lock file; the exclusion comes from the
  // byte lock alone, not from the open.
  const HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return true;
}

bool FileLock::TryLock() {
  if (!IsOpen()) return false;
  if (held_) return true;
  OVERLAPPED at{};
  // The range is one byte at offset 0, taken from the zeroed OVERLAPPED. Windows allows locking
  // past the end of a file, so an empty lock file works too.
  if (LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    held_ = true;
    return true;
  }
  const DWORD error = GetLastError();
  // Closing on any other error makes IsOpen() false, which is how LockUntil tells a failure from a
  // conflict and stops trying.
  if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) Close();
  return false;
}

void FileLock::Unlock() {
  if (!held_) return;
  OVERLAPPED at{};
  // The range must be exactly the one TryLock locked.
  UnlockFileEx(AsHandle(handle_), 0, 1, 0, &at);
  held_ = false;
}

void FileLock::Close() {
  // Unlocking needs the handle, so it comes before the handle is closed.
  Unlock();
  if (IsOpen()) CloseHandle(AsHandle(handle_));
  handle_ = kNoHandle;
}

}  // namespace platform

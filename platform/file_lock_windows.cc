// LockFileEx on the lock file's first byte; the lock belongs to the handle.
// The save count after that byte is read and written at its offset, which
// the lock does not cover.
#include <string>

#include "platform/code_page_windows.h"
#include "platform/file_failure.h"
#include "platform/file_lock.h"
#include "platform/save_count_bytes.h"

namespace platform {
namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// An offset passed this way sets where the read or write starts, so the file pointer plays no part
// and no seek is needed. The 64-bit offset is split in two halves: 8 gives Offset 8 and OffsetHigh
// 0.
OVERLAPPED AtSaveCount() {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(kSaveCountOffset);
  at.OffsetHigh = static_cast<DWORD>(kSaveCountOffset >> 32);
  return at;
}

// False when the read fails or DecodeSaveCount refuses the bytes. The array starts uninitialised,
// so got must go along to tell the decoder how many bytes are real.
bool ReadCountAt(HANDLE file, std::uint64_t& count) {
  unsigned char bytes[kSaveCountBytes];
  OVERLAPPED at = AtSaveCount();
  DWORD got = 0;
  // A read that starts at or past the end gives no bytes, or ERROR_HANDLE_EOF.
  if (!ReadFile(file, bytes, static_cast<DWORD>(kSaveCountBytes), &got, &at)) {
    if (GetLastError() != ERROR_HANDLE_EOF) return false;
    got = 0;
  }
  return DecodeSaveCount(bytes, got, count);
}

}  // namespace

SaveCount ReadSaveCount(const char* path) {
  SaveCount count;
  count.read_at_ns = WallClockNs();
  // Sharing must include writing: a lock holder has the file open with GENERIC_WRITE, and without
  // FILE_SHARE_WRITE this open would fail beside it.
  const HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // No lock file: no save has raised a count here yet.
    count.known = error == ERROR_FILE_NOT_FOUND;
    return count;
  }
  // The type is tested first, since a read from a pipe or console could wait.
  count.known = GetFileType(file) == FILE_TYPE_DISK && ReadCountAt(file, count.value);
  CloseHandle(file);
  return count;
}

SaveCount FileLock::CurrentSaveCount() const {
  SaveCount count;
  count.read_at_ns = WallClockNs();
  count.known = IsOpen() && ReadCountAt(AsHandle(handle_), count.value);
  return count;
}

bool FileLock::RaiseSaveCount(std::uint64_t& count) {
  // Reading and writing are two separate steps; without the lock two processes could both read 5
  // and both write 6, losing a raise.
  if (!held_) return false;
  std::uint64_t now = 0;
  if (!ReadCountAt(AsHandle(handle_), now)) {
    NoteFileFailure(FileStep::kWriteSaveCount, path_.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  unsigned char bytes[kSaveCountBytes];
  EncodeSaveCount(now + 1, bytes);
  OVERLAPPED at = AtSaveCount();
  DWORD put = 0;
  if (!WriteFile(AsHandle(handle_), bytes, static_cast<DWORD>(kSaveCountBytes), &put, &at) ||
      put != kSaveCountBytes) {
    NoteFileFailure(FileStep::kWriteSaveCount, path_.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  // Set only after the write went through, so a failure leaves the caller's value as it was.
  count = now + 1;
  return true;
}

bool FileLock::Open(const char* path) {
  Close();
  // OPEN_ALWAYS creates a missing file but does not truncate an existing one, so the stored count
  // survives.
  const HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    NoteFileFailure(FileStep::kOpenLockFile, path, static_cast<int>(GetLastError()));
    return false;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    NoteFileFailure(FileStep::kOpenLockFile, path, ERROR_INVALID_FUNCTION);
    CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  path_ = path != nullptr ? path : "";
  return true;
}

bool FileLock::TryLock() {
  if (!IsOpen()) return false;
  // A second exclusive request would conflict with the lock this same handle already has.
  if (held_) return true;
  // The zeroed offset and the length of 1 lock byte 0 alone; the count starts at byte 8.
  OVERLAPPED at{};
  if (LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    held_ = true;
    return true;
  }
  const DWORD error = GetLastError();
  // After a conflict the file stays open for another try; other errors close it, so IsOpen() tells
  // the two apart.
  if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
    NoteFileFailure(FileStep::kLock, path_.c_str(), static_cast<int>(error));
    Close();
  }
  return false;
}

void FileLock::Unlock() {
  if (!held_) return;
  // The range must match the one TryLock locked, or the unlock fails.
  OVERLAPPED at{};
  UnlockFileEx(AsHandle(handle_), 0, 1, 0, &at);
  held_ = false;
}

void FileLock::Close() {
  // Unlocking needs the handle, so it comes before closing; resetting handle_ then makes a
  // repeated Close harmless.
  Unlock();
  if (IsOpen()) CloseHandle(AsHandle(handle_));
  handle_ = kNoHandle;
}

}  // namespace platform

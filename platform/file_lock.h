// An exclusive advisory lock on a lock file, so that several processes (and
// hosts whose network file system honours such locks) change a file one at
// a time.  The lock belongs to the open file, not to the process or thread:
// two FileLock objects on one path exclude each other even inside one
// process, and a process that dies gives its locks back.  Every call returns
// at once; nothing here waits for another holder.  Paths are code page text.
#ifndef PLATFORM_FILE_LOCK_H_
#define PLATFORM_FILE_LOCK_H_

#include <chrono>
#include <cstdint>

namespace platform {

class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Close(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens |path| for locking, creating it when missing, without blocking
  // (a FIFO there cannot hold this thread); anything but a regular file is
  // refused.  False when it cannot be opened.
  bool Open(const char* path);
  // One try at the exclusive lock; true when held.  Needs an open file.
  bool TryLock();
  void Unlock();
  // Gives back the lock (when held) and closes the file.
  void Close();

  bool IsOpen() const { return handle_ != kNoHandle; }
  bool Held() const { return held_; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;  // a descriptor, or a HANDLE on Windows
  bool held_ = false;
};

enum class FileLockResult { kHeld, kTimedOut, kFailed };

// Opens |path| into |lock| and takes its lock, trying once a millisecond
// until |deadline|: kHeld, kTimedOut (someone else held it throughout), or
// kFailed (the lock file cannot be opened or locked at all).
FileLockResult LockUntil(FileLock& lock, const char* path, std::chrono::steady_clock::time_point deadline);

}  // namespace platform

#endif  // PLATFORM_FILE_LOCK_H_

// An exclusive advisory lock on a lock file, so that several processes (and
// hosts whose network file system honours such locks) change a file one at
// a time.  The lock belongs to the open file, not to the process or thread:
// two FileLock objects on one path exclude each other even inside one
// process, and a process that dies gives its locks back.  Every call returns
// at once; nothing here waits for another holder.  Paths are code page text.
//
// The lock covers the file's first byte only.  The file also carries a save
// count (SaveCount, below) in its bytes kSaveCountOffset to
// kSaveCountOffset + 16, outside that range, so that anyone may read it while
// the lock is held, where locks are mandatory as well: a holder raises it
// before each save of the file the lock guards, so that a version of that
// file that another holder's saves happened to repeat (the same file
// identity, size and times: inodes reused, a coarse clock) is told apart.
#ifndef PLATFORM_FILE_LOCK_H_
#define PLATFORM_FILE_LOCK_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

// Where the save count lies: past the locked byte.  It is written as the
// count and its complement, 8 bytes each, little-endian, so that a read torn
// by a write at the same moment is seen, never taken for a count.
inline constexpr std::uint64_t kSaveCountOffset = 8;

// The save count of a lock file, as read at one moment.
struct SaveCount {
  std::uint64_t value = 0;
  bool known = false;           // false: it could not be read, or did not check
  std::int64_t read_at_ns = 0;  // the wall clock when it was read
};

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

  // The save count as the open file holds it (exact while the lock is held).
  SaveCount CurrentSaveCount() const;
  // Raises the save count by one and gives the new value; needs the lock
  // held.  False (and |count| unchanged) when the file cannot be read or
  // written, or holds a count that does not check.
  bool RaiseSaveCount(std::uint64_t& count);

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;  // a descriptor, or a HANDLE on Windows
  bool held_ = false;
  std::string path_;  // as opened, for the failures it notes
};

// Reads the save count of the lock file at |path| without taking its lock
// or creating it: a file that is not there, or ends before the count's
// place, has count 0 (no save has raised it yet).  Never blocks on what the path names.
SaveCount ReadSaveCount(const char* path);

enum class FileLockResult { kHeld, kTimedOut, kFailed };

// Opens |path| into |lock| and takes its lock, trying once a millisecond
// until |deadline|: kHeld, kTimedOut (someone else held it throughout), or
// kFailed (the lock file cannot be opened or locked at all).
FileLockResult LockUntil(FileLock& lock, const char* path, std::chrono::steady_clock::time_point deadline);

}  // namespace platform

#endif  // PLATFORM_FILE_LOCK_H_

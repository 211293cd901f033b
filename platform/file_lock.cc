/*
 * Polls a FileLock until it is held, fails or runs out of time.
 */
#include <thread>

#include "platform/file_lock.h"

namespace platform {

FileLockResult LockUntil(FileLock& lock, const char* path, std::chrono::steady_clock::time_point deadline) {
  if (!lock.IsOpen() && !lock.Open(path)) return FileLockResult::kFailed;
  while (!lock.TryLock()) {
    if (!lock.IsOpen()) return FileLockResult::kFailed;  // a failure other than a conflict
    // Checked only after a failed try, so a deadline already past still gets one attempt at the
    // lock.
    if (std::chrono::steady_clock::now() >= deadline) return FileLockResult::kTimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return FileLockResult::kHeld;
}

}  // namespace platform

// CTimedRWLock: a reader/writer lock on a mutex and condition variables,
// with the interface of CSpinRWLock so that it can stand in its place.
//
// Any number of readers, or one writer alone; a writer that waits keeps
// later readers out, so it is served before them.  A positive |tries| waits
// at most about |tries| milliseconds, a negative one without limit, and 0
// not at all (-1 at once).  LockRead/LockWrite return 0 when the lock is
// held and -1 on time-out, in which case nothing is held and the counters
// are as before the call.  A waiter is woken as soon as the lock is handed
// over.  Not re-entrant; every hold is given back exactly once.
#ifndef COMMON_TIMED_RW_LOCK_H_
#define COMMON_TIMED_RW_LOCK_H_

#include <condition_variable>
#include <mutex>

#include "platform/win_types.h"

namespace rfe {

class CTimedRWLock {
 public:
  CTimedRWLock() = default;
  CTimedRWLock(const CTimedRWLock&) = delete;
  CTimedRWLock& operator=(const CTimedRWLock&) = delete;

  int LockRead(int tries);
  int UnlockRead();
  int LockWrite(int tries);
  int UnlockWrite();

  // As CSpinRWLock's: writers holding or waiting, readers holding, and
  // whether the inner mutex is taken (never, between calls).
  DWORD Writers() const;
  DWORD Readers() const;
  bool GuardHeld() const;

 private:
  // Waits on |cv| until |ready| holds or |tries| ran out; true when ready.
  template <typename Ready>
  bool WaitFor(std::unique_lock<std::mutex>& hold, std::condition_variable& cv, int tries, Ready ready);

  mutable std::mutex mutex_;
  std::condition_variable readers_cv_;  // readers wait here for the writers to go
  std::condition_variable writers_cv_;  // writers wait here for the lock to be free
  DWORD readers_ = 0;                   // readers holding the lock
  DWORD waiting_writers_ = 0;           // writers waiting for it
  bool writer_holds_ = false;
};

}  // namespace rfe

#endif  // COMMON_TIMED_RW_LOCK_H_

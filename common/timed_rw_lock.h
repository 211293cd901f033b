// CTimedRWLock: a reader/writer lock on a mutex and condition variables.
//
// Any number of readers, or one writer alone; a writer that waits keeps
// later readers out, so it is served before them.  A positive |tries| waits
// at most about |tries| milliseconds, a negative one without limit, and 0
// not at all (-1 at once).  LockRead/LockWrite return 0 when the lock is
// held and -1 on time-out, in which case nothing is held and the counters
// are as before the call.  A waiter is woken as soon as the lock is handed
// over.  Not re-entrant; every hold is given back exactly once.
//
// The lock is a capability of the thread-safety analysis
// (platform/thread_annotations.h): a field GUARDED_BY it is read under a read
// hold and written under the write hold, and the scoped holders of
// common/lock_holders.h take and give back its holds.  Its own counters are
// guarded by its inner mutex, which no caller ever holds between calls.
#ifndef COMMON_TIMED_RW_LOCK_H_
#define COMMON_TIMED_RW_LOCK_H_

#include "platform/thread_annotations.h"
#include "platform/win_types.h"

namespace rfe {

class CAPABILITY("reader/writer lock") CTimedRWLock {
 public:
  CTimedRWLock() = default;
  CTimedRWLock(const CTimedRWLock&) = delete;
  CTimedRWLock& operator=(const CTimedRWLock&) = delete;

  int LockRead(int tries) TRY_ACQUIRE_SHARED(0) EXCLUDES(mutex_);
  int UnlockRead() RELEASE_SHARED() EXCLUDES(mutex_);
  int LockWrite(int tries) TRY_ACQUIRE(0) EXCLUDES(mutex_);
  int UnlockWrite() RELEASE() EXCLUDES(mutex_);

  // Writers holding or waiting, readers holding, and whether the inner
  // mutex is taken (never, between calls).
  DWORD Writers() const EXCLUDES(mutex_);
  DWORD Readers() const EXCLUDES(mutex_);
  bool GuardHeld() const EXCLUDES(mutex_);

 private:
  // Waits on |cv| until |ready()| holds or |tries| ran out; true when ready.
  template <typename Ready>
  bool WaitFor(CondVar& cv, int tries, Ready ready) REQUIRES(mutex_);

  mutable Mutex mutex_;
  CondVar readers_cv_;  // readers wait here for the writers to go
  CondVar writers_cv_;  // writers wait here for the lock to be free
  DWORD readers_ GUARDED_BY(mutex_) = 0;          // readers holding the lock
  DWORD waiting_writers_ GUARDED_BY(mutex_) = 0;  // writers waiting for it
  bool writer_holds_ GUARDED_BY(mutex_) = false;
};

}  // namespace rfe

#endif  // COMMON_TIMED_RW_LOCK_H_

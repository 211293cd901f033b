// CSpinRWLock: a reader/writer lock of three counters and interlocked steps.
//
// Any number of readers, or one writer alone; a writer that has announced
// itself keeps later readers out, so it is served before them.  Waits sleep
// in steps: a positive |tries| bounds the wait to that many Sleep(1) steps,
// a negative one waits without limit (Sleep(0) steps).  LockRead/LockWrite
// return 0 when the lock is held and -1 when the tries ran out, in which
// case nothing is held and the fields are as before the call.  Not
// re-entrant; every hold is given back exactly once with the matching unlock.
//
// The catalogue lock is now CTimedRWLock (regions/regions_lock.h); this one
// stays beside it as the measure that lock is held to by the shared lock
// tests and the contended benchmark.
#ifndef COMMON_SPIN_RW_LOCK_H_
#define COMMON_SPIN_RW_LOCK_H_

#include "platform/win_types.h"

namespace rfe {

class CSpinRWLock {
 public:
  constexpr CSpinRWLock() = default;
  CSpinRWLock(const CSpinRWLock&) = delete;
  CSpinRWLock& operator=(const CSpinRWLock&) = delete;

  int LockRead(int tries);
  int UnlockRead();
  int LockWrite(int tries);
  int UnlockWrite();

  // The counters, for tests and diagnostics.
  DWORD Writers() const;
  DWORD Readers() const;
  bool GuardHeld() const;

 private:
  void AcquireGuard();
  void ReleaseGuard();

  volatile LONG guard_ = 0;    // 0 free, 1 held: makes the test and change of writers_ one step
  volatile LONG writers_ = 0;  // writers that hold the lock or have announced themselves
  volatile LONG readers_ = 0;  // readers that hold the lock
};

}  // namespace rfe

#endif  // COMMON_SPIN_RW_LOCK_H_

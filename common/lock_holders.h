// Scoped holds of a reader/writer lock (CTimedRWLock, and the catalogue
// lock built on it): a holder is made for its lock holding nothing, Take
// tries for the hold within |tries| (as LockRead/LockWrite count them), and
// a hold taken is given back exactly once, by Release or by the destructor,
// on every road out of the scope, exceptions included.
//
// The holders are scoped capabilities of the thread-safety analysis
// (platform/thread_annotations.h): after a Take that gave true the lock is
// held for the analysis too, so that a field GUARDED_BY the lock is reached
// only on the road where the hold was had; on the road where Take gave
// false, it is not.
#ifndef COMMON_LOCK_HOLDERS_H_
#define COMMON_LOCK_HOLDERS_H_

#include "platform/thread_annotations.h"

namespace rfe {

template <typename Lock>
class SCOPED_CAPABILITY ReadLockHolder {
 public:
  explicit ReadLockHolder(Lock& lock) EXCLUDES(lock) : lock_(lock) {}
  ~ReadLockHolder() RELEASE() { Release(); }
  ReadLockHolder(const ReadLockHolder&) = delete;
  ReadLockHolder& operator=(const ReadLockHolder&) = delete;

  // True when the read hold is had; called once.
  bool Take(int tries) TRY_ACQUIRE_SHARED(true) {
    held_ = lock_.LockRead(tries) == 0;
    return held_;
  }
  bool Held() const { return held_; }
  void Release() RELEASE() {
    if (held_) lock_.UnlockRead();
    held_ = false;
  }

 private:
  Lock& lock_;
  bool held_ = false;
};

template <typename Lock>
class SCOPED_CAPABILITY WriteLockHolder {
 public:
  explicit WriteLockHolder(Lock& lock) EXCLUDES(lock) : lock_(lock) {}
  ~WriteLockHolder() RELEASE() { Release(); }
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;

  // True when the write hold is had; called once.
  bool Take(int tries) TRY_ACQUIRE(true) {
    held_ = lock_.LockWrite(tries) == 0;
    return held_;
  }
  bool Held() const { return held_; }
  void Release() RELEASE() {
    if (held_) lock_.UnlockWrite();
    held_ = false;
  }

 private:
  Lock& lock_;
  bool held_ = false;
};

}  // namespace rfe

#endif  // COMMON_LOCK_HOLDERS_H_

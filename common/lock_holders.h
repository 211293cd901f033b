// Scoped holds of a CSpinRWLock: the hold taken in the constructor (when
// obtained) is given back exactly once, by Release or by the destructor, on
// every road out of the scope, exceptions included.
#ifndef COMMON_LOCK_HOLDERS_H_
#define COMMON_LOCK_HOLDERS_H_

#include "common/spin_rw_lock.h"

class ReadLockHolder {
 public:
  ReadLockHolder(CSpinRWLock& lock, int tries) : lock_(lock), held_(lock.LockRead(tries) == 0) {}
  ~ReadLockHolder() { Release(); }
  ReadLockHolder(const ReadLockHolder&) = delete;
  ReadLockHolder& operator=(const ReadLockHolder&) = delete;

  bool Held() const { return held_; }
  void Release() {
    if (held_) lock_.UnlockRead();
    held_ = false;
  }

 private:
  CSpinRWLock& lock_;
  bool held_;
};

class WriteLockHolder {
 public:
  WriteLockHolder(CSpinRWLock& lock, int tries) : lock_(lock), held_(lock.LockWrite(tries) == 0) {}
  ~WriteLockHolder() { Release(); }
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;

  bool Held() const { return held_; }
  void Release() {
    if (held_) lock_.UnlockWrite();
    held_ = false;
  }

 private:
  CSpinRWLock& lock_;
  bool held_;
};

#endif  // COMMON_LOCK_HOLDERS_H_

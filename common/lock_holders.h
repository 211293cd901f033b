// Scoped holds of a reader/writer lock (CSpinRWLock, CTimedRWLock): the hold
// taken in the constructor (when obtained) is given back exactly once, by
// Release or by the destructor, on every road out of the scope, exceptions
// included.
#ifndef COMMON_LOCK_HOLDERS_H_
#define COMMON_LOCK_HOLDERS_H_

namespace rfe {

template <typename Lock>
class ReadLockHolder {
 public:
  ReadLockHolder(Lock& lock, int tries) : lock_(lock), held_(lock.LockRead(tries) == 0) {}
  ~ReadLockHolder() { Release(); }
  ReadLockHolder(const ReadLockHolder&) = delete;
  ReadLockHolder& operator=(const ReadLockHolder&) = delete;

  bool Held() const { return held_; }
  void Release() {
    if (held_) lock_.UnlockRead();
    held_ = false;
  }

 private:
  Lock& lock_;
  bool held_;
};

template <typename Lock>
class WriteLockHolder {
 public:
  WriteLockHolder(Lock& lock, int tries) : lock_(lock), held_(lock.LockWrite(tries) == 0) {}
  ~WriteLockHolder() { Release(); }
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;

  bool Held() const { return held_; }
  void Release() {
    if (held_) lock_.UnlockWrite();
    held_ = false;
  }

 private:
  Lock& lock_;
  bool held_;
};

}  // namespace rfe

#endif  // COMMON_LOCK_HOLDERS_H_

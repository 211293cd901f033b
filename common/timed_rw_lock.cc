/*
 * Holds are recorded as counters under an inner mutex, which is free again before the caller works
 * under its hold. Readers and writers sleep on separate condition variables and test those
 * counters. Whoever changes them so that a sleeper could proceed must notify it, or a wait without
 * limit sleeps on.
 */
#include "common/timed_rw_lock.h"

#include <chrono>

namespace rfe {

template <typename Ready>
bool CTimedRWLock::WaitFor(CondVar& cv, int tries, Ready ready) {
  if (tries == 0) return false;
  if (tries < 0) {
    cv.Wait(mutex_, ready);
    return true;
  }
  return cv.WaitFor(mutex_, std::chrono::milliseconds(tries), ready);
}

int CTimedRWLock::LockRead(int tries) {
  MutexLock hold(mutex_);
  if (!WaitFor(readers_cv_, tries, [this]() REQUIRES(mutex_) { return !writer_holds_ && waiting_writers_ == 0; }))
    return -1;
  ++readers_;
  return 0;
}

int CTimedRWLock::UnlockRead() {
  MutexLock hold(mutex_);
  // Going from 2 readers to 1 wakes nobody: a writer's condition needs 0.
  if (--readers_ == 0 && waiting_writers_ != 0) writers_cv_.NotifyAll();
  return 0;
}

int CTimedRWLock::LockWrite(int tries) {
  MutexLock hold(mutex_);
  // Counted before the wait, since this is what makes LockRead's condition false for later
  // readers.
  ++waiting_writers_;
  const bool got = WaitFor(writers_cv_, tries, [this]() REQUIRES(mutex_) { return !writer_holds_ && readers_ == 0; });
  --waiting_writers_;
  if (!got) {
    // The readers this writer kept out may go in now.
    if (waiting_writers_ == 0 && !writer_holds_) readers_cv_.NotifyAll();
    return -1;
  }
  writer_holds_ = true;
  return 0;
}

int CTimedRWLock::UnlockWrite() {
  MutexLock hold(mutex_);
  writer_holds_ = false;
  // Waiting writers first: readers would only wait again behind them.
  if (waiting_writers_ != 0) {
    // Of the writers woken, the first to retake the mutex sets writer_holds_; the others wait on.
    writers_cv_.NotifyAll();
  } else {
    readers_cv_.NotifyAll();
  }
  return 0;
}

DWORD CTimedRWLock::Writers() const {
  MutexLock hold(mutex_);
  return waiting_writers_ + (writer_holds_ ? 1 : 0);
}

DWORD CTimedRWLock::Readers() const {
  MutexLock hold(mutex_);
  return readers_;
}

bool CTimedRWLock::GuardHeld() const {
  if (!mutex_.TryLock()) return true;
  mutex_.Unlock();
  return false;
}

}  // namespace rfe

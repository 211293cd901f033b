/*
 * Admits many readers or one writer by keeping counters under one mutex, which is free while a
 * hold lasts. LockRead and LockWrite sleep in WaitFor until the counters let them in, then record
 * the hold before releasing the mutex. The unlock calls undo that record and wake the side that
 * may go next.
 */
#include "common/timed_rw_lock.h"

#include <chrono>

namespace rfe {

template <typename Ready>
bool CTimedRWLock::WaitFor(std::unique_lock<std::mutex>& hold, std::condition_variable& cv, int tries, Ready ready) {
  // Fails without testing |ready|, so a |tries| of 0 gets no lock even when it is free.
  if (tries == 0) return false;
  if (tries < 0) {
    cv.wait(hold, ready);
    return true;
  }
  return cv.wait_for(hold, std::chrono::milliseconds(tries), ready);
}

int CTimedRWLock::LockRead(int tries) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!WaitFor(hold, readers_cv_, tries, [this] { return !writer_holds_ && waiting_writers_ == 0; })) return -1;
  ++readers_;
  return 0;
}

int CTimedRWLock::UnlockRead() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (--readers_ == 0 && waiting_writers_ != 0) writers_cv_.notify_all();
  return 0;
}

int CTimedRWLock::LockWrite(int tries) {
  std::unique_lock<std::mutex> hold(mutex_);
  // Counted before the wait: from here on LockRead's condition fails, so new readers cannot starve
  // this writer.
  ++waiting_writers_;
  const bool got = WaitFor(hold, writers_cv_, tries, [this] { return !writer_holds_ && readers_ == 0; });
  --waiting_writers_;
  if (!got) {
    // The readers this writer kept out may go in now.
    if (waiting_writers_ == 0 && !writer_holds_) readers_cv_.notify_all();
    return -1;
  }
  writer_holds_ = true;
  return 0;
}

int CTimedRWLock::UnlockWrite() {
  std::lock_guard<std::mutex> hold(mutex_);
  writer_holds_ = false;
  // Waiting writers first: readers would only wait again behind them.
  if (waiting_writers_ != 0) {
    writers_cv_.notify_all();
  } else {
    readers_cv_.notify_all();
  }
  return 0;
}

DWORD CTimedRWLock::Writers() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return waiting_writers_ + (writer_holds_ ? 1 : 0);
}

DWORD CTimedRWLock::Readers() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return readers_;
}

bool CTimedRWLock::GuardHeld() const {
  if (!mutex_.try_lock()) return true;
  mutex_.unlock();
  return false;
}

}  // namespace rfe

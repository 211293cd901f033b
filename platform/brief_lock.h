// LockBriefly: takes a mutex that guards a section of a few dozen
// instructions which many threads enter at once.  It tries for a short
// while without sleeping before it waits as the mutex's own lock() does: a
// holder leaves such a section long before a waiter put to sleep would be
// woken, and the sleep and the wake-up cost both threads microseconds where
// the section costs nanoseconds.  The mutex is then held, as after lock(),
// and is adopted by a guard:
//
//   LockBriefly(mutex_);
//   std::lock_guard<std::mutex> hold(mutex_, std::adopt_lock);
#ifndef PLATFORM_BRIEF_LOCK_H_
#define PLATFORM_BRIEF_LOCK_H_

namespace platform {

// Tells the processor that this is a wait loop (it slows the loop down and
// leaves the core to its other hardware thread).
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

template <typename Mutex>
void LockBriefly(Mutex& mutex) {
  constexpr int kTries = 100;
  for (int i = 0; i < kTries; ++i) {
    if (mutex.try_lock()) return;
    SpinPause();
  }
  mutex.lock();
}

}  // namespace platform

#endif  // PLATFORM_BRIEF_LOCK_H_

// Locks that clang's thread-safety analysis follows (-Wthread-safety): a
// mutex and its scoped holder, annotated as capabilities, a condition
// variable waited on with that mutex held, and the annotations that say
// which mutex guards a field (GUARDED_BY) and which a function needs held
// (REQUIRES) or takes and gives back itself (ACQUIRE, RELEASE, EXCLUDES).
// libstdc++'s std::mutex, std::lock_guard and std::unique_lock carry no
// annotations, so state guarded by them is checked by reading alone; with
// these, a read or write of a guarded field without its mutex, a function
// called without the mutex it needs, and a holder given back twice are
// compile errors of the clang build (the "clang" preset).  Other compilers
// see plain code.  The plug-in and the host both build on this header
// (standard library alone).
//
// A wait takes no predicate: the analysis cannot tell that a lambda runs
// with the mutex held, so the caller loops on its condition itself, where
// the analysis sees the mutex held:
//   rfe::MutexLock lock(mutex_);
//   while (!ready_) ready_changed_.Wait(mutex_);
#ifndef PLATFORM_THREAD_ANNOTATIONS_H_
#define PLATFORM_THREAD_ANNOTATIONS_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define RFE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define RFE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) RFE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY RFE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) RFE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) RFE_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) RFE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) RFE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) RFE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) RFE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS RFE_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace rfe {

// A std::mutex that the analysis knows as a capability.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex from its construction to its destruction, on every road
// out of the scope.  Unlock and Lock give it back and take it again in
// between (the holder must hold it when it goes).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mutex_.Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// A condition variable whose waits give |mutex| back while they sleep and
// hold it again when they return; a wait may return without a notify.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void Wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    condition_.wait(lock);
    lock.release();  // still held, by the caller's holder
  }

  // False when |deadline| passed first.
  template <class Clock, class Duration>
  bool WaitUntil(Mutex& mutex, std::chrono::time_point<Clock, Duration> deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool notified = condition_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return notified;
  }

  // False when |timeout| passed first.
  template <class Rep, class Period>
  bool WaitFor(Mutex& mutex, std::chrono::duration<Rep, Period> timeout) REQUIRES(mutex) {
    return WaitUntil(mutex, std::chrono::steady_clock::now() + timeout);
  }

  void NotifyOne() { condition_.notify_one(); }
  void NotifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

}  // namespace rfe

#endif  // PLATFORM_THREAD_ANNOTATIONS_H_

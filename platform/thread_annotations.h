// Locks that clang's thread-safety analysis follows (-Wthread-safety): a
// mutex, its scoped holder and a condition variable that waits on it,
// annotated as capabilities, and the annotations that say which mutex
// guards a field (GUARDED_BY) and which a function needs held (REQUIRES,
// REQUIRES_SHARED) or takes and gives back itself (ACQUIRE, TRY_ACQUIRE,
// RELEASE and their _SHARED forms, EXCLUDES).  libstdc++'s std::mutex and
// std::lock_guard carry no annotations, so state guarded by them is checked
// by reading alone; with these, a read or write of a guarded field without
// its mutex, a function called without the mutex it needs, and a holder
// given back twice are compile errors of the clang build (the "clang"
// preset).  Other compilers see plain code.  The plug-in and the host both
// build on this header (the standard library alone).
//
// A lock of its own kind (a reader/writer lock with timed waits, see
// common/timed_rw_lock.h) is a CAPABILITY too; its scoped holders are in
// common/lock_holders.h.
#ifndef PLATFORM_THREAD_ANNOTATIONS_H_
#define PLATFORM_THREAD_ANNOTATIONS_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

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
#define REQUIRES_SHARED(...) RFE_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) RFE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) RFE_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) RFE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) RFE_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) RFE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) RFE_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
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
  // Takes the mutex only when it is free at once; true when taken.
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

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

// A condition variable that waits on a Mutex its caller holds.  Each wait
// gives the mutex back while it sleeps and holds it again when it returns,
// and returns once |ready()| is true (or at its deadline): |ready| runs with
// the mutex held, so a lambda that reads guarded fields says so,
// [&]() REQUIRES(mutex) { ... }, and its reads are checked.
//
// The waits hand the mutex to std::condition_variable, which releases and
// takes it where the analysis cannot see, and call |ready| there: they are
// the one place here that the analysis does not check.  Seen from the
// caller, the mutex is held throughout, as REQUIRES says.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

  // Waits without limit until |ready()|.
  template <typename Ready>
  void Wait(Mutex& mutex, Ready ready) REQUIRES(mutex) NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<std::mutex> hold(mutex.mutex_, std::adopt_lock);
    cv_.wait(hold, std::move(ready));
    hold.release();
  }

  // Waits until |ready()| or |deadline|; what |ready()| gives at the end.
  template <typename Clock, typename Duration, typename Ready>
  bool WaitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline, Ready ready)
      REQUIRES(mutex) NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<std::mutex> hold(mutex.mutex_, std::adopt_lock);
    const bool done = cv_.wait_until(hold, deadline, std::move(ready));
    hold.release();
    return done;
  }

  // Waits until |ready()| or for |timeout|; what |ready()| gives at the end.
  template <typename Rep, typename Period, typename Ready>
  bool WaitFor(Mutex& mutex, const std::chrono::duration<Rep, Period>& timeout, Ready ready) REQUIRES(mutex) {
    return WaitUntil(mutex, std::chrono::steady_clock::now() + timeout, std::move(ready));
  }

 private:
  std::condition_variable cv_;
};

// A field guarded by a mutex that its own object cannot name: the mutex of
// the object that holds it (a queue's, for the nodes it keeps; a registry's,
// for its entries), which GUARDED_BY, naming members of the field's own
// class, cannot reach.  The value is had only through Under(mutex), which
// needs |mutex| held: the analysis checks that the mutex named is held, and
// the one place each such field is declared says which mutex to name.
template <typename T>
class OuterGuarded {
 public:
  OuterGuarded() = default;
  explicit OuterGuarded(T value) : value_(std::move(value)) {}

  T& Under(const Mutex& mutex) REQUIRES(mutex) {
    static_cast<void>(mutex);  // named for the analysis alone
    return value_;
  }
  const T& Under(const Mutex& mutex) const REQUIRES(mutex) {
    static_cast<void>(mutex);
    return value_;
  }

 private:
  T value_{};
};

}  // namespace rfe

#endif  // PLATFORM_THREAD_ANNOTATIONS_H_

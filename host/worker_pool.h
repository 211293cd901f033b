// The threads that call the plug-in.  A call may block on files and on the
// plug-in's catalogue lock for seconds, so calls never run on the threads
// that own the sockets: they are queued here, in a queue of bounded length.
//
// TrySubmit() refuses a job when the queue is full; the caller answers the
// client "503 Service Unavailable" instead.  The destructor runs every job
// already queued, then joins the threads.  Thread-safe, but TrySubmit must
// not race with the destructor.
//
// An idle thread parks in a place of its own, and a new job wakes the
// thread that parked last: under a light load a few warm threads do the
// work, and the rest stay asleep until calls that block need them.
//
// Waking a sleeping thread costs tens of microseconds, about as much as a
// small request's whole work.  So up to |spinners| threads that finish a
// job watch the queue for a short while (kSpinTime) before they sleep; a
// job that a watching thread will take wakes no one.  A watching thread
// gives its processor to any thread that waits for it (a yield between
// looks), so that on a busy machine watching costs the others little.
// With no spinners every idle thread sleeps at once, which suits a machine
// with few processors, where a watching thread would take the processor
// from the threads that do the work.
#ifndef HOST_WORKER_POOL_H_
#define HOST_WORKER_POOL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvel {

class WorkerPool {
 public:
  static constexpr std::chrono::microseconds kSpinTime{50};

  WorkerPool(int threads, size_t queue_capacity, int spinners = 0);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // Queues |job|; false (and |job| not run) when the queue holds
  // queue_capacity jobs that no thread has taken yet.
  bool TrySubmit(std::function<void()> job);

  // The jobs queued that no thread has taken yet (a moment's count).
  size_t queued() const { return queued_.load(std::memory_order_relaxed); }

 private:
  // Where an idle thread sleeps until a job is meant for it.
  struct Parked {
    std::condition_variable ready;
    bool told = false;  // guarded by mutex_
  };

  void Work();
  // Watches the queue until it holds a job or kSpinTime has passed, then
  // takes |lock| (unlocked on entry).
  void SpinThenLock(std::unique_lock<std::mutex>& lock);

  const size_t capacity_;
  const int max_spinners_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  std::vector<Parked*> parked_;             // guarded by mutex_: the last parked on top
  bool closing_ = false;                    // guarded by mutex_
  int spinners_ = 0;                        // guarded by mutex_: threads watching the queue
  std::atomic<size_t> queued_{0};           // jobs_.size(), for the watchers
  std::vector<std::thread> threads_;
};

}  // namespace orvel

#endif  // HOST_WORKER_POOL_H_

// The threads that call the plug-in.  A call may block on files and on the
// plug-in's catalogue lock for seconds, so calls do not run on the threads
// that own the sockets (but for gets, see io_owner.h): they are queued
// here, in a queue of bounded length.
//
// TrySubmit() refuses a job when the queue is full; the caller answers the
// client "503 Service Unavailable" instead.  The destructor runs every job
// already queued, then joins the threads.  Thread-safe, but TrySubmit must
// not race with the destructor.
//
// An idle thread parks in a place of its own, and a new job wakes the
// thread that parked last: under a light load a few warm threads do the
// work, and the rest stay asleep until calls that block need them.  No
// thread ever watches the queue without sleeping.
//
// The pool grows for calls that wait.  |threads| run at all times; when
// every thread is busy and the oldest queued job has waited kStallTime,
// the pool starts one more thread for each job that waited that long, up
// to |max_threads|.  So calls that block, on one project's catalogue lock
// for instance, take threads of their own and leave the base threads to
// calls that work; calls that only compute finish within kStallTime and
// never grow the pool.  A grown thread that finds no job for kSpareLife
// leaves.  The check runs on a thread of its own that sleeps while no job
// waits, and looks every kStallTime while one does.
#ifndef HOST_NET_WORKER_POOL_H_
#define HOST_NET_WORKER_POOL_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "platform/thread_annotations.h"

namespace orvel {

class WorkerPool {
 public:
  static constexpr std::chrono::milliseconds kStallTime{5};
  static constexpr std::chrono::seconds kSpareLife{10};

  // |max_threads| below |threads| is taken as |threads|: a pool that never grows.
  WorkerPool(int threads, size_t queue_capacity, int max_threads = 0);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // Queues |job|; false (and |job| not run) when the queue holds
  // queue_capacity jobs that no thread has taken yet.
  bool TrySubmit(std::function<void()> job);
  // Queues |job| ahead of every queued job, whatever the queue holds: for
  // a job that others wait for.  Not after the destructor has begun.
  void SubmitFirst(std::function<void()> job);

  // The threads parked now, waiting for a job.
  size_t parked() const;
  // The threads running now, base and grown.
  size_t threads() const;
  // The jobs queued that no thread has taken yet.
  size_t queued() const;

 private:
  using Clock = std::chrono::steady_clock;

  // Where an idle thread sleeps until a job is meant for it.
  struct Parked {
    rfe::CondVar ready;
    rfe::OuterGuarded<bool> told;  // under the pool's mutex_
  };
  struct Job {
    std::function<void()> run;
    Clock::time_point queued;
  };

  // |spare|: a grown thread, which leaves after kSpareLife without a job.
  void Work(bool spare);
  void Watch();
  // Wakes the thread that parked last, or with none parked lets the
  // watcher see the queue; mutex_ held.  The thread returned is notified
  // after the mutex is let go.
  Parked* WakeOne() REQUIRES(mutex_);
  // Starts a grown thread; mutex_ held.
  void StartSpare() REQUIRES(mutex_);
  // Joins the grown threads that have left; mutex_ held.
  void JoinFinished() REQUIRES(mutex_);

  const size_t capacity_;
  const size_t base_threads_;
  const size_t max_threads_;
  mutable rfe::Mutex mutex_;
  std::deque<Job> jobs_ GUARDED_BY(mutex_);
  std::vector<Parked*> parked_ GUARDED_BY(mutex_);  // the last parked on top
  bool closing_ GUARDED_BY(mutex_) = false;
  size_t running_ GUARDED_BY(mutex_) = 0;          // threads that have not left
  rfe::CondVar watch_;                              // the watcher waits on it for a queued job
  bool watcher_asleep_ GUARDED_BY(mutex_) = false;  // the watcher waits without a time
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);          // after the constructor
  std::vector<std::thread::id> finished_ GUARDED_BY(mutex_);     // grown threads that left
  std::thread watcher_;
};

}  // namespace orvel

#endif  // HOST_NET_WORKER_POOL_H_

// The threads that call the plug-in.  A call may block on files and on the
// plug-in's catalogue lock for seconds, so calls never run on the threads
// that own the sockets: they are queued here, in a queue of bounded length.
//
// TrySubmit() refuses a job when the queue is full; the caller answers the
// client "503 Service Unavailable" instead.  The destructor runs every job
// already queued, then joins the threads.  Thread-safe.
#ifndef HOST_WORKER_POOL_H_
#define HOST_WORKER_POOL_H_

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
  WorkerPool(int threads, size_t queue_capacity);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // Queues |job|; false (and |job| not run) when the queue holds
  // queue_capacity jobs that no thread has taken yet.
  bool TrySubmit(std::function<void()> job);

 private:
  void Work();

  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable job_ready_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool closing_ = false;                    // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace orvel

#endif  // HOST_WORKER_POOL_H_

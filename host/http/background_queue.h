// One thread for work that no answer waits for (the strong encoded forms):
// jobs run one at a time in the order queued.  The queue holds at most
// |capacity| jobs that have not begun; TrySubmit refuses more, so work
// beyond it is dropped, never waited for.
//
// The destructor drops the jobs that have not begun, raises stopping()
// for the one under way (a long job looks at it and gives up) and joins
// the thread.  Thread-safe, but TrySubmit must not race with the
// destructor.
#ifndef HOST_HTTP_BACKGROUND_QUEUE_H_
#define HOST_HTTP_BACKGROUND_QUEUE_H_

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>

#include "platform/thread_annotations.h"

namespace orvel {

class BackgroundQueue {
 public:
  explicit BackgroundQueue(size_t capacity);
  BackgroundQueue(const BackgroundQueue&) = delete;
  BackgroundQueue& operator=(const BackgroundQueue&) = delete;
  ~BackgroundQueue();

  // Queues |job|; false (and |job| dropped) when |capacity| jobs wait.
  bool TrySubmit(std::function<void()> job);

  // True once the queue is being destroyed.
  const std::atomic<bool>& stopping() const { return stopping_; }

  // No job waits or runs.
  bool idle() const;

 private:
  void Run();

  const size_t capacity_;
  mutable rfe::Mutex mutex_;
  rfe::CondVar wake_;  // a job was queued, or the queue stops
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
  bool running_job_ GUARDED_BY(mutex_) = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace orvel

#endif  // HOST_HTTP_BACKGROUND_QUEUE_H_

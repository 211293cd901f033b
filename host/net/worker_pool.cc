#include "host/net/worker_pool.h"

#include <algorithm>

namespace orvel {

WorkerPool::WorkerPool(int threads, size_t queue_capacity, int max_threads)
    : capacity_(queue_capacity),
      base_threads_(static_cast<size_t>(std::max(threads, 1))),
      max_threads_(std::max(base_threads_, static_cast<size_t>(std::max(max_threads, 0)))) {
  rfe::MutexLock lock(mutex_);
  threads_.reserve(base_threads_);
  for (size_t i = 0; i < base_threads_; ++i) threads_.emplace_back([this] { Work(false); });
  running_ = base_threads_;
  if (max_threads_ > base_threads_) watcher_ = std::thread([this] { Watch(); });
}

WorkerPool::~WorkerPool() {
  {
    rfe::MutexLock lock(mutex_);
    closing_ = true;
    // Under the mutex: a thread that is told may leave at once, and its
    // parking place with it.
    for (Parked* parked : parked_) {
      parked->told.Under(mutex_) = true;
      parked->ready.NotifyOne();
    }
    parked_.clear();
    watch_.NotifyOne();
  }
  if (watcher_.joinable()) watcher_.join();
  // No thread starts after closing_: the list is final.
  for (std::thread& thread : threads_) thread.join();
}

bool WorkerPool::TrySubmit(std::function<void()> job) {
  Parked* wake = nullptr;
  {
    rfe::MutexLock lock(mutex_);
    if (closing_ || jobs_.size() >= capacity_) return false;
    jobs_.push_back(Job{std::move(job), Clock::now()});
    wake = WakeOne();
  }
  // After the mutex, so that the woken thread does not wait for it.  The
  // thread cannot leave meanwhile: a told thread always looks at the queue.
  if (wake != nullptr) wake->ready.NotifyOne();
  return true;
}

void WorkerPool::SubmitFirst(std::function<void()> job) {
  Parked* wake = nullptr;
  {
    rfe::MutexLock lock(mutex_);
    // As old as the job it goes ahead of, so that the watcher, which looks
    // at the queue from its front, still sees how long the queue waited.
    const Clock::time_point queued = jobs_.empty() ? Clock::now() : jobs_.front().queued;
    jobs_.push_front(Job{std::move(job), queued});
    wake = WakeOne();
  }
  if (wake != nullptr) wake->ready.NotifyOne();
}

WorkerPool::Parked* WorkerPool::WakeOne() {
  // The thread that parked last, as it is the likeliest to be still warm;
  // with none parked the watcher may grow the pool.
  if (!parked_.empty()) {
    Parked* wake = parked_.back();
    parked_.pop_back();
    wake->told.Under(mutex_) = true;
    return wake;
  }
  if (watcher_asleep_) {
    watcher_asleep_ = false;
    watch_.NotifyOne();
  }
  return nullptr;
}

size_t WorkerPool::parked() const {
  rfe::MutexLock lock(mutex_);
  return parked_.size();
}

size_t WorkerPool::threads() const {
  rfe::MutexLock lock(mutex_);
  return running_;
}

size_t WorkerPool::queued() const {
  rfe::MutexLock lock(mutex_);
  return jobs_.size();
}

void WorkerPool::StartSpare() {
  ++running_;
  threads_.emplace_back([this] { Work(true); });
}

void WorkerPool::JoinFinished() {
  for (const std::thread::id id : finished_) {
    auto found = std::find_if(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
    if (found == threads_.end()) continue;
    found->join();  // it has left its loop; the join returns at once
    threads_.erase(found);
  }
  finished_.clear();
}

void WorkerPool::Watch() {
  rfe::MutexLock lock(mutex_);
  while (!closing_) {
    JoinFinished();
    if (jobs_.empty()) {
      // Asleep until a job finds no parked thread.
      watcher_asleep_ = true;
      watch_.Wait(mutex_, [this]() REQUIRES(mutex_) { return closing_ || !watcher_asleep_; });
      continue;
    }
    const Clock::time_point now = Clock::now();
    size_t stalled = 0;
    for (const Job& job : jobs_) {
      if (now - job.queued < kStallTime) break;
      ++stalled;
    }
    for (; stalled > 0 && running_ < max_threads_; --stalled) StartSpare();
    // A notify here comes only with the close.
    watch_.WaitFor(mutex_, kStallTime, [this]() REQUIRES(mutex_) { return closing_; });
  }
}

void WorkerPool::Work(bool spare) {
  Parked parked;
  rfe::MutexLock lock(mutex_);
  while (true) {
    if (jobs_.empty()) {
      if (closing_) break;  // and nothing left to run
      parked.told.Under(mutex_) = false;
      parked_.push_back(&parked);
      const auto told = [this, &parked]() REQUIRES(mutex_) { return parked.told.Under(mutex_); };
      if (!spare) {
        parked.ready.Wait(mutex_, told);
      } else if (!parked.ready.WaitFor(mutex_, kSpareLife, told)) {
        // Not told within its life: it leaves, unless the pool closes
        // (then the destructor joins it).
        parked_.erase(std::find(parked_.begin(), parked_.end(), &parked));
        if (closing_) break;
        --running_;
        finished_.push_back(std::this_thread::get_id());
        return;
      }
      continue;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.Unlock();
    job.run();
    job.run = nullptr;
    lock.Lock();
  }
  --running_;
}

}  // namespace orvel

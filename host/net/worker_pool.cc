#include "host/net/worker_pool.h"

#include <algorithm>

namespace orvel {

WorkerPool::WorkerPool(int threads, size_t queue_capacity, int max_threads)
    : capacity_(queue_capacity),
      base_threads_(static_cast<size_t>(std::max(threads, 1))),
      max_threads_(std::max(base_threads_, static_cast<size_t>(std::max(max_threads, 0)))) {
  std::lock_guard<std::mutex> lock(mutex_);
  threads_.reserve(base_threads_);
  for (size_t i = 0; i < base_threads_; ++i) threads_.emplace_back([this] { Work(false); });
  running_ = base_threads_;
  if (max_threads_ > base_threads_) watcher_ = std::thread([this] { Watch(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    // Under the mutex: a thread that is told may leave at once, and its
    // parking place with it.
    for (Parked* parked : parked_) {
      parked->told = true;
      parked->ready.notify_one();
    }
    parked_.clear();
    watch_.notify_one();
  }
  if (watcher_.joinable()) watcher_.join();
  // No thread starts after closing_: the list is final.
  for (std::thread& thread : threads_) thread.join();
}

bool WorkerPool::TrySubmit(std::function<void()> job) {
  Parked* wake = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_ || jobs_.size() >= capacity_) return false;
    jobs_.push_back(Job{std::move(job), Clock::now()});
    wake = WakeOne();
  }
  // After the mutex, so that the woken thread does not wait for it.  The
  // thread cannot leave meanwhile: a told thread always looks at the queue.
  if (wake != nullptr) wake->ready.notify_one();
  return true;
}

void WorkerPool::SubmitFirst(std::function<void()> job) {
  Parked* wake = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // As old as the job it goes ahead of, so that the watcher, which looks
    // at the queue from its front, still sees how long the queue waited.
    const Clock::time_point queued = jobs_.empty() ? Clock::now() : jobs_.front().queued;
    jobs_.push_front(Job{std::move(job), queued});
    wake = WakeOne();
  }
  if (wake != nullptr) wake->ready.notify_one();
}

WorkerPool::Parked* WorkerPool::WakeOne() {
  // The thread that parked last, as it is the likeliest to be still warm;
  // with none parked the watcher may grow the pool.
  if (!parked_.empty()) {
    Parked* wake = parked_.back();
    parked_.pop_back();
    wake->told = true;
    return wake;
  }
  if (watcher_asleep_) {
    watcher_asleep_ = false;
    watch_.notify_one();
  }
  return nullptr;
}

size_t WorkerPool::parked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parked_.size();
}

size_t WorkerPool::threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

size_t WorkerPool::queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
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
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closing_) {
    JoinFinished();
    if (jobs_.empty()) {
      // Asleep until a job finds no parked thread.
      watcher_asleep_ = true;
      watch_.wait(lock, [this] { return closing_ || !watcher_asleep_; });
      continue;
    }
    const Clock::time_point now = Clock::now();
    size_t stalled = 0;
    for (const Job& job : jobs_) {
      if (now - job.queued < kStallTime) break;
      ++stalled;
    }
    for (; stalled > 0 && running_ < max_threads_; --stalled) StartSpare();
    watch_.wait_for(lock, kStallTime);
  }
}

void WorkerPool::Work(bool spare) {
  Parked parked;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (jobs_.empty()) {
      if (closing_) break;  // and nothing left to run
      parked.told = false;
      parked_.push_back(&parked);
      const auto told = [&parked] { return parked.told; };
      if (!spare) {
        parked.ready.wait(lock, told);
      } else if (!parked.ready.wait_for(lock, kSpareLife, told)) {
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
    lock.unlock();
    job.run();
    job.run = nullptr;
    lock.lock();
  }
  --running_;
}

}  // namespace orvel

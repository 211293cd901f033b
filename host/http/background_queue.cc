#include "host/http/background_queue.h"

#include <utility>

namespace orvel {

BackgroundQueue::BackgroundQueue(size_t capacity) : capacity_(capacity), thread_([this] { Run(); }) {}

BackgroundQueue::~BackgroundQueue() {
  std::deque<std::function<void()>> dropped;
  {
    rfe::MutexLock lock(mutex_);
    stopping_.store(true, std::memory_order_relaxed);
    dropped.swap(jobs_);
  }
  wake_.NotifyOne();
  thread_.join();
  // |dropped| goes here, outside the lock: a job's captures may hold
  // what it would have given back.
}

bool BackgroundQueue::TrySubmit(std::function<void()> job) {
  {
    rfe::MutexLock lock(mutex_);
    if (jobs_.size() >= capacity_ || stopping_.load(std::memory_order_relaxed)) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.NotifyOne();
  return true;
}

bool BackgroundQueue::idle() const {
  rfe::MutexLock lock(mutex_);
  return jobs_.empty() && !running_job_;
}

void BackgroundQueue::Run() {
  rfe::MutexLock lock(mutex_);
  while (true) {
    wake_.Wait(mutex_, [this]() REQUIRES(mutex_) { return !jobs_.empty() || stopping_.load(std::memory_order_relaxed); });
    if (stopping_.load(std::memory_order_relaxed)) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    running_job_ = true;
    lock.Unlock();
    job();
    job = nullptr;  // its captures go before the job counts as done
    lock.Lock();
    running_job_ = false;
  }
}

}  // namespace orvel

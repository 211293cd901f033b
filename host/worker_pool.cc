#include "host/worker_pool.h"

namespace orvel {

WorkerPool::WorkerPool(int threads, size_t queue_capacity, int spinners)
    : capacity_(queue_capacity), max_spinners_(spinners) {
  threads_.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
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
  }
  for (std::thread& thread : threads_) thread.join();
}

bool WorkerPool::TrySubmit(std::function<void()> job) {
  Parked* wake = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_ || jobs_.size() >= capacity_) return false;
    jobs_.push_back(std::move(job));
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    // Each watching thread takes one job; beyond them the thread that
    // parked last wakes, as it is the likeliest to be still warm.
    if (jobs_.size() > static_cast<size_t>(spinners_) && !parked_.empty()) {
      wake = parked_.back();
      parked_.pop_back();
      wake->told = true;
    }
  }
  // After the mutex, so that the woken thread does not wait for it.  The
  // thread cannot leave meanwhile: only the destructor lets threads go.
  if (wake != nullptr) wake->ready.notify_one();
  return true;
}

size_t WorkerPool::parked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parked_.size();
}

void WorkerPool::SpinThenLock(std::unique_lock<std::mutex>& lock) {
  const auto give_up = std::chrono::steady_clock::now() + kSpinTime;
  while (true) {
    for (int i = 0; i < 64; ++i) {
      // A try, not a wait: the thread that queued the job may still hold
      // the mutex, and waiting for it would cost the wake-up saved here.
      if (queued_.load(std::memory_order_relaxed) > 0 && lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= give_up) return lock.lock();
    std::this_thread::yield();
  }
}

void WorkerPool::Work() {
  Parked parked;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (jobs_.empty() && !closing_ && spinners_ < max_spinners_) {
      // A job that comes while this thread watches wakes no one; the
      // thread finds it under the mutex when it comes back.
      ++spinners_;
      lock.unlock();
      SpinThenLock(lock);
      --spinners_;
    }
    if (jobs_.empty()) {
      if (closing_) return;  // and nothing left to run
      parked.told = false;
      parked_.push_back(&parked);
      parked.ready.wait(lock, [&parked] { return parked.told; });
      continue;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

}  // namespace orvel

/*
 * Lets an I/O thread run a call inside a handler without holding up its context for long. The
 * handler asks MayRunInline, then puts the call between Begin and End; a watch thread looks at
 * running calls and, past kTakeOver, has OwnerThreads give the context to a parked thread. End
 * then returns true, and the old thread passes what remains to LeaveOwner, from where RunOwner
 * posts it to the context for the new owner.
 */
#include "host/net/io_owner.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <system_error>
#include <utility>

#include "host/net/server_state.h"

namespace orvel {
namespace {

std::shared_ptr<OwnerRun> OwnerOf(IoThread& io) {
  rfe::MutexLock lock(io.owner_mutex);
  return io.owner_run;
}

std::int64_t Ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// What a thread whose call was taken over leaves to the new owner.
thread_local std::function<void()> left_to_owner;
// The run of RunOwner on this thread; null outside it.
thread_local OwnerRun* this_run = nullptr;

}  // namespace

InlineCalls::InlineCalls(size_t max_taken, TakeOver take_over)
    : max_taken_(static_cast<long>(max_taken)), take_over_(std::move(take_over)), watch_([this] { Run(); }) {}

InlineCalls::~InlineCalls() {
  {
    rfe::MutexLock lock(mutex_);
    closing_ = true;
  }
  wake_.NotifyOne();
  watch_.join();
}

void InlineCalls::Watch(std::vector<IoThread*> threads) {
  rfe::MutexLock lock(mutex_);
  threads_ = std::move(threads);
}

// False on a thread outside RunOwner, where this_run is null. Begin and End use this_run unchecked
// and rely on this answer.
bool InlineCalls::MayRunInline() const {
  return this_run != nullptr && taken_.load(std::memory_order_relaxed) < max_taken_;
}

void InlineCalls::Begin() {
  // Sequentially consistent with the watch's parking: either the watch,
  // parking, sees this call, or this call sees it parked and wakes it.
  this_run->since.store(std::max<std::int64_t>(Ticks(), 1));
  if (watching_.load()) return;
  {
    // Set under the mutex, so that the watch cannot check the flag and then miss the wake-up
    // before it sleeps.
    rfe::MutexLock lock(mutex_);
    watching_.store(true);
  }
  wake_.NotifyOne();
}

// This exchange and the watch's compare_exchange settle the race between a call's end and its
// takeover: only one of them finds the start time in place.
bool InlineCalls::End() {
  if (this_run->since.exchange(0) != kTakenOver) return false;
  taken_.fetch_sub(1);
  return true;
}

void InlineCalls::Run() {
  const std::int64_t take_over_ticks =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(kTakeOver).count();
  rfe::MutexLock lock(mutex_);
  int idle_looks = 0;
  while (!closing_) {
    if (!watching_.load()) {
      wake_.Wait(mutex_, [this]() REQUIRES(mutex_) { return closing_ || watching_.load(); });
      idle_looks = 0;
      continue;
    }
    // Looks come kTakeOver apart, so a call is taken over about one to two such periods after its
    // start, if a thread is parked.
    if (wake_.WaitFor(mutex_, kTakeOver, [this]() REQUIRES(mutex_) { return closing_; })) break;
    const std::int64_t now = Ticks();
    bool running = false;
    for (IoThread* io : threads_) {
      const std::shared_ptr<OwnerRun> run = OwnerOf(*io);
      std::int64_t since = run ? run->since.load() : 0;
      if (since <= 0) continue;
      running = true;
      if (now - since < take_over_ticks) continue;
      if (!take_over_(*io, [&run, &since] { return run->since.compare_exchange_strong(since, kTakenOver); })) {
        continue;
      }
      taken_.fetch_add(1);
    }
    if (running) {
      idle_looks = 0;
    } else if (++idle_looks >= kIdleLooks) {
      watching_.store(false);
      // A call that began before it saw the watch parked is looked at
      // again on the next round.
      for (IoThread* io : threads_) {
        const std::shared_ptr<OwnerRun> run = OwnerOf(*io);
        if (run && run->since.load() > 0) watching_.store(true);
      }
    }
  }
}

OwnerThreads::OwnerThreads(std::function<void(IoThread&)> own) : own_(std::move(own)) {}

OwnerThreads::~OwnerThreads() { Stop(); }

void OwnerThreads::Start(size_t count) {
  {
    rfe::MutexLock lock(mutex_);
    stopping_ = false;
  }
  try {
    for (size_t i = 0; i < count; ++i) {
      threads_.emplace_back([this] { Run(); });
      rfe::MutexLock lock(mutex_);
      ++parked_;
    }
  } catch (const std::system_error&) {
    Stop();
    throw;
  }
}

// commit is asked last, with the mutex held and a parked thread certain, because it marks the call
// as taken and nothing here could take that back.
bool OwnerThreads::TryGive(IoThread& io, const std::function<bool()>& commit) {
  {
    rfe::MutexLock lock(mutex_);
    if (parked_ == 0 || stopping_ || !commit()) return false;
    --parked_;
    to_own_.push_back(&io);
  }
  given_.NotifyOne();
  return true;
}

// Contexts already given are still run to their end, since Run returns only when to_own_ is empty.
void OwnerThreads::Stop() {
  {
    rfe::MutexLock lock(mutex_);
    stopping_ = true;
  }
  given_.NotifyAll();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  rfe::MutexLock lock(mutex_);
  parked_ = 0;
  to_own_.clear();
}

size_t OwnerThreads::size() const { return threads_.size(); }

void OwnerThreads::Run() {
  rfe::MutexLock lock(mutex_);
  while (true) {
    given_.Wait(mutex_, [this]() REQUIRES(mutex_) { return stopping_ || !to_own_.empty(); });
    if (to_own_.empty()) return;
    IoThread* io = to_own_.back();
    to_own_.pop_back();
    lock.Unlock();
    own_(*io);
    lock.Lock();
    ++parked_;
  }
}

bool RunOwner(IoThread& io) {
  // Shared, because the watch may still hold it after this thread has left. Each owner gets a
  // fresh one, so the mark on the old call does not touch the new owner.
  const auto run = std::make_shared<OwnerRun>();
  {
    rfe::MutexLock lock(io.owner_mutex);
    io.owner_run = run;
  }
  this_run = run.get();
  while (true) {
    // One handler at a time, so that a takeover is noticed before this thread runs another.
    const size_t ran = io.context.run_one();
    if (left_to_owner) {
      this_run = nullptr;
      boost::asio::post(io.context, std::exchange(left_to_owner, nullptr));
      return false;
    }
    if (ran == 0) {
      this_run = nullptr;
      return true;
    }
  }
}

void LeaveOwner(std::function<void()> rest) { left_to_owner = std::move(rest); }

}  // namespace orvel

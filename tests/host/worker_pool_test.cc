// The worker pool: a bounded queue that refuses when full and runs what
// it took before it goes.
#include "host/net/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/wait_until.h"

namespace orvel {
namespace {

TEST(WorkerPoolTest, AFullQueueRefusesAndQueuedJobsRunBeforeThePoolGoes) {
  std::atomic<int> ran{0};
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    WorkerPool pool(1, 1);
    ASSERT_TRUE(pool.TrySubmit([&] {
      started.set_value();
      released.wait();
      ran.fetch_add(1);
    }));
    started.get_future().wait();  // the one worker is busy
    EXPECT_TRUE(pool.TrySubmit([&] { ran.fetch_add(1); }));  // the one place in the queue
    EXPECT_FALSE(pool.TrySubmit([&] { ran.fetch_add(100); }));
    release.set_value();
  }
  EXPECT_EQ(ran.load(), 2);
}

TEST(WorkerPoolTest, ManyThreadsRunEveryAcceptedJobOnce) {
  std::atomic<int> ran{0};
  int accepted = 0;
  {
    WorkerPool pool(4, 1000);
    for (int i = 0; i < 1000; ++i) accepted += pool.TrySubmit([&] { ran.fetch_add(1); }) ? 1 : 0;
  }
  EXPECT_EQ(ran.load(), accepted);
  EXPECT_GT(accepted, 0);
}

// Jobs that come one at a time, some while every thread sleeps: each is
// run, none waits for a later one to wake a thread.
TEST(WorkerPoolTest, JobsOneAtATimeAreEachRun) {
  WorkerPool pool(3, 100);
  for (int i = 0; i < 200; ++i) {
    if (i % 50 == 0) {
      ASSERT_TRUE(testwait::WaitUntil([&pool] { return pool.parked() == 3; }));
    }
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    ASSERT_TRUE(pool.TrySubmit([&ran] { ran.set_value(); }));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "job " << i;
  }
}

// Jobs that wait hold their threads; a job queued behind them gets a
// thread of its own when the pool may grow, and waits for them when it
// may not.
TEST(WorkerPoolTest, AJobBehindWaitingJobsRunsWhenThePoolMayGrow) {
  for (const int max_threads : {0, 8}) {
    SCOPED_TRACE(max_threads);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> ran{false};
    {
      WorkerPool pool(2, 100, max_threads);
      for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.TrySubmit([released] { released.wait(); }));
      ASSERT_TRUE(pool.TrySubmit([&ran] { ran.store(true); }));
      if (max_threads > 0) {
        EXPECT_TRUE(testwait::WaitUntil([&ran] { return ran.load(); }, std::chrono::seconds(10)));
        EXPECT_GE(pool.threads(), 5u);
        EXPECT_LE(pool.threads(), 8u);
      } else {
        // Not run while both threads wait: looked at over a while, as a
        // thread that should not start could start late.
        EXPECT_FALSE(testwait::WaitUntil([&ran] { return ran.load(); }, std::chrono::milliseconds(200)));
        EXPECT_EQ(pool.threads(), 2u);
      }
      release.set_value();
    }
    EXPECT_TRUE(ran.load());
  }
}

// Jobs far apart all go to the thread that parked last, which parks
// again on top after each: a light load keeps one warm thread at work.
TEST(WorkerPoolTest, AJobWakesTheThreadThatParkedLast) {
  WorkerPool pool(4, 10, 0);
  std::set<std::thread::id> ran_on;
  for (int i = 0; i < 8; ++i) {
    // Every thread parks (the first time, after it started; then after
    // the job before).
    ASSERT_TRUE(testwait::WaitUntil([&pool] { return pool.parked() == 4; })) << pool.parked() << " parked";
    std::promise<std::thread::id> ran;
    std::future<std::thread::id> done = ran.get_future();
    ASSERT_TRUE(pool.TrySubmit([&ran] { ran.set_value(std::this_thread::get_id()); }));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ran_on.insert(done.get());
  }
  EXPECT_EQ(ran_on.size(), 1u);
}

// A burst of jobs that each wait for all the others, as calls wait for
// one catalogue's lock: every job of the burst is under way at once, on a
// thread of its own, none left in the queue behind a waiting one.
TEST(WorkerPoolTest, ABurstOfWaitingJobsRunsOnAsManyThreadsAtOnce) {
  constexpr int kJobs = 4;
  WorkerPool pool(kJobs, 100, 0);
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(testwait::WaitUntil([&pool] { return pool.parked() == kJobs; })) << pool.parked() << " parked";
    std::atomic<int> started{0};
    std::atomic<int> met{0};
    for (int i = 0; i < kJobs; ++i) {
      ASSERT_TRUE(pool.TrySubmit([&] {
        started.fetch_add(1);
        // Each job waits, with a deadline, until every job has started.
        if (testwait::WaitUntil([&started] { return started.load() == kJobs; })) met.fetch_add(1);
      }));
    }
    ASSERT_TRUE(testwait::WaitUntil([&pool] { return pool.parked() == kJobs; }));
    ASSERT_EQ(met.load(), kJobs) << "round " << round << ": " << started.load() << " started";
  }
}

// A job put first runs before the jobs queued, even when the queue is full.
TEST(WorkerPoolTest, AJobPutFirstGoesAheadOfAFullQueue) {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<int> order;  // only the one thread writes it
  {
    WorkerPool pool(1, 2);
    ASSERT_TRUE(pool.TrySubmit([&] {
      started.set_value();
      released.wait();
    }));
    started.get_future().wait();
    ASSERT_TRUE(pool.TrySubmit([&] { order.push_back(1); }));
    ASSERT_TRUE(pool.TrySubmit([&] { order.push_back(2); }));
    ASSERT_FALSE(pool.TrySubmit([&] { order.push_back(100); }));
    pool.SubmitFirst([&] { order.push_back(0); });
    release.set_value();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace orvel

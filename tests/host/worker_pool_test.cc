// The worker pool: a bounded queue that refuses when full and runs what
// it took before it goes.
#include "host/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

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

}  // namespace
}  // namespace orvel

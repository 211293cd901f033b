// The behaviours the catalogue lock keeps: readers share, a waiting writer
// goes before later readers, writers exclude each other and readers, and a
// wait that runs out holds nothing.
#include "common/timed_rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace rfe {

namespace {

using Clock = std::chrono::steady_clock;

// Polls |condition| for up to five seconds.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class TimedRWLockTest : public ::testing::Test {
 protected:
  CTimedRWLock lock_;
};

TEST_F(TimedRWLockTest, ReadersShareAndAWriterThatTimesOutLetsLaterReadersIn) {
  auto& lock = this->lock_;
  ASSERT_EQ(lock.LockRead(10), 0);
  ASSERT_EQ(lock.LockRead(10), 0);
  EXPECT_EQ(lock.Readers(), 2u);

  EXPECT_EQ(lock.LockWrite(20), -1);
  EXPECT_EQ(lock.Writers(), 0u);
  EXPECT_EQ(lock.Readers(), 2u);
  EXPECT_EQ(lock.LockRead(10), 0);
  EXPECT_EQ(lock.Readers(), 3u);
  for (int i = 0; i < 3; ++i) lock.UnlockRead();
  EXPECT_EQ(lock.Readers(), 0u);
  EXPECT_FALSE(lock.GuardHeld());
}

// A writer that waits for the readers inside keeps later readers out, and
// gets the lock as soon as the readers inside have left.
TEST_F(TimedRWLockTest, WaitingWriterIsServedBeforeLaterReaders) {
  auto& lock = this->lock_;
  ASSERT_EQ(lock.LockRead(10), 0);
  ASSERT_EQ(lock.LockRead(10), 0);
  std::atomic<int> writer_result{1};
  std::thread writer([&] { writer_result = lock.LockWrite(5000); });
  ASSERT_TRUE(Eventually([&] { return lock.Writers() == 1u; }));

  EXPECT_EQ(lock.LockRead(30), -1) << "a later reader went in before the waiting writer";
  EXPECT_EQ(writer_result.load(), 1) << "the writer went in while readers held the lock";
  lock.UnlockRead();
  lock.UnlockRead();
  writer.join();
  EXPECT_EQ(writer_result.load(), 0);
  EXPECT_EQ(lock.Readers(), 0u);
  lock.UnlockWrite();
  EXPECT_EQ(lock.LockRead(10), 0);
  lock.UnlockRead();
}

// Writers one at a time: the count of holders inside never passes one and
// no increment of a plain counter is lost (ThreadSanitizer sees any overlap).
TEST_F(TimedRWLockTest, WritersExcludeEachOtherAndReaders) {
  auto& lock = this->lock_;
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> failures{0};
  long long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const bool write = (i + t) % 2 == 0;
        if ((write ? lock.LockWrite(5000) : lock.LockRead(5000)) != 0) {
          ++failures;
          continue;
        }
        if (write) {
          if (inside.fetch_add(1) != 0) ++overlaps;
          ++counter;
          inside.fetch_sub(1);
          lock.UnlockWrite();
        } else {
          if (inside.load() != 0) ++overlaps;
          const long long seen = counter;
          static_cast<void>(seen);
          lock.UnlockRead();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, kThreads * kRounds / 2);
  EXPECT_EQ(lock.Writers(), 0u);
  EXPECT_EQ(lock.Readers(), 0u);
}

// A second writer gets the lock as soon as the first gives it back, and a
// third one after the second.
TEST_F(TimedRWLockTest, WritersQueueBehindTheHolder) {
  auto& lock = this->lock_;
  ASSERT_EQ(lock.LockWrite(10), 0);
  std::atomic<int> holders{1};
  std::atomic<int> entered{0};
  std::atomic<int> overlaps{0};
  auto second_writer = [&] {
    if (lock.LockWrite(5000) != 0) return;
    if (holders.fetch_add(1) != 0) ++overlaps;
    ++entered;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    holders.fetch_sub(1);
    lock.UnlockWrite();
  };
  std::thread second(second_writer);
  std::thread third(second_writer);
  ASSERT_TRUE(Eventually([&] { return lock.Writers() >= 2u; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(entered.load(), 0) << "a writer went in while the first held the lock";
  holders.fetch_sub(1);
  lock.UnlockWrite();
  second.join();
  third.join();
  EXPECT_EQ(entered.load(), 2);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(lock.Writers(), 0u);
}

// Waits that run out take about as long as the tries say and leave the
// lock's counters as they were.
TEST_F(TimedRWLockTest, TimeOutsHoldNothing) {
  auto& lock = this->lock_;
  ASSERT_EQ(lock.LockWrite(10), 0);
  auto start = Clock::now();
  EXPECT_EQ(lock.LockRead(50), -1);
  EXPECT_GE(MillisecondsSince(start), 45);
  EXPECT_EQ(lock.Readers(), 0u);
  EXPECT_EQ(lock.Writers(), 1u);

  std::atomic<int> second_result{1};
  std::thread second([&] { second_result = lock.LockWrite(50); });
  second.join();
  EXPECT_EQ(second_result.load(), -1);
  EXPECT_EQ(lock.Writers(), 1u);
  EXPECT_FALSE(lock.GuardHeld());

  lock.UnlockWrite();
  EXPECT_EQ(lock.Writers(), 0u);
  EXPECT_EQ(lock.LockRead(10), 0);
  lock.UnlockRead();
  EXPECT_EQ(lock.LockWrite(10), 0);
  lock.UnlockWrite();
}

TEST_F(TimedRWLockTest, ZeroTriesFailAtOnceEvenOnAFreeLock) {
  auto& lock = this->lock_;
  EXPECT_EQ(lock.LockRead(0), -1);
  EXPECT_EQ(lock.LockWrite(0), -1);
  EXPECT_EQ(lock.Readers(), 0u);
  EXPECT_EQ(lock.Writers(), 0u);
}

TEST_F(TimedRWLockTest, NegativeTriesWaitWithoutLimit) {
  auto& lock = this->lock_;
  ASSERT_EQ(lock.LockWrite(10), 0);
  std::atomic<int> reader_result{1};
  std::thread reader([&] { reader_result = lock.LockRead(-1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(reader_result.load(), 1) << "the reader went in while the writer held the lock";
  lock.UnlockWrite();
  reader.join();
  EXPECT_EQ(reader_result.load(), 0);
  EXPECT_EQ(lock.Readers(), 1u);
  lock.UnlockRead();

  ASSERT_EQ(lock.LockRead(10), 0);
  std::atomic<int> writer_result{1};
  std::thread writer([&] { writer_result = lock.LockWrite(-1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(writer_result.load(), 1);
  lock.UnlockRead();
  writer.join();
  EXPECT_EQ(writer_result.load(), 0);
  lock.UnlockWrite();
  EXPECT_EQ(lock.Writers(), 0u);
}

}  // namespace

}  // namespace rfe

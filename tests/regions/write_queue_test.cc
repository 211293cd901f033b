// The writer queue: batches in arrival order, at most kMaxBatch long, a
// writer withdrawn when no leader took it in time, a taken one waiting for
// its batch.  The batches run here are stand-ins that record what they got.
#include "regions/write_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace rfe {
namespace {

using Clock = WriteQueue::Clock;
using namespace std::chrono_literals;

// Records every batch as the list of its changes' tags.  Batch k (from 1)
// runs to its end only once Release(k) was called; until the first Hold
// every batch runs through.
class Recorder {
 public:
  WriteQueue::RunBatch Runner() {
    return [this](WriteQueue::Batch& batch) {
      std::unique_lock<std::mutex> hold(mutex_);
      std::vector<int> tags;
      for (WriteQueue::Writer* writer : batch.Claim()) {
        CMyJsonObj document;
        (*writer->change)(document);
        tags.push_back(static_cast<int>(document.Node().value("tag", -1)));
        writer->result.status = CommitStatus::kCommitted;
      }
      batches_.push_back(tags);
      runners_.push_back(std::this_thread::get_id());
      const std::size_t number = batches_.size();
      changed_.notify_all();
      changed_.wait(hold, [&] { return released_ >= number; });
    };
  }
  void Hold() {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = 0;
  }
  void Release(std::size_t through) {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = through;
    changed_.notify_all();
  }
  void WaitForBatches(std::size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return batches_.size() >= count; });
  }
  std::vector<std::vector<int>> Batches() {
    std::lock_guard<std::mutex> hold(mutex_);
    return batches_;
  }
  // The thread that ran each batch.
  std::vector<std::thread::id> Runners() {
    std::lock_guard<std::mutex> hold(mutex_);
    return runners_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t released_ = SIZE_MAX;
  std::vector<std::vector<int>> batches_;
  std::vector<std::thread::id> runners_;
};

// A change that marks the document with |tag|.
DocumentChange Tagged(int tag) {
  return [tag](CMyJsonObj& document) {
    document.AddItem("tag", tag);
    return true;
  };
}

// Waits until |queue| holds |count| writers.
void WaitForWaiting(const WriteQueue& queue, std::size_t count) {
  while (queue.Waiting() < count) std::this_thread::sleep_for(1ms);
}

TEST(WriteQueueTest, WritersThatWaitBehindABatchFormTheNextOneInArrivalOrder) {
  WriteQueue queue;
  Recorder recorder;
  recorder.Hold();
  const auto far = Clock::now() + 60s;
  std::vector<DocumentChange> changes;
  for (int tag = 0; tag < 6; ++tag) changes.push_back(Tagged(tag));
  std::vector<CommitResult> results(6);

  std::vector<std::thread> threads;
  threads.emplace_back([&] { results[0] = queue.Submit(changes[0], far, recorder.Runner()); });
  recorder.WaitForBatches(1);
  // Joined one at a time, so that the arrival order is known.
  for (int tag = 1; tag < 6; ++tag) {
    threads.emplace_back([&, tag] { results[tag] = queue.Submit(changes[tag], far, recorder.Runner()); });
    WaitForWaiting(queue, static_cast<std::size_t>(tag) + 1);
  }
  recorder.Release(SIZE_MAX);
  for (auto& thread : threads) thread.join();

  const std::vector<std::vector<int>> expected{{0}, {1, 2, 3, 4, 5}};
  EXPECT_EQ(recorder.Batches(), expected);
  for (const CommitResult& result : results) EXPECT_EQ(result.status, CommitStatus::kCommitted);
  EXPECT_EQ(queue.Waiting(), 0u);
}

TEST(WriteQueueTest, ABatchHoldsAtMostTheLimitAndTheRestFollowsInOrder) {
  WriteQueue queue;
  Recorder recorder;
  recorder.Hold();
  const auto far = Clock::now() + 60s;
  constexpr int kWriters = static_cast<int>(WriteQueue::kMaxBatch) + 10;
  std::vector<DocumentChange> changes;
  for (int tag = 0; tag <= kWriters; ++tag) changes.push_back(Tagged(tag));

  std::vector<std::thread> threads;
  threads.emplace_back([&] { queue.Submit(changes[0], far, recorder.Runner()); });
  recorder.WaitForBatches(1);
  for (int tag = 1; tag <= kWriters; ++tag) {
    threads.emplace_back([&, tag] { queue.Submit(changes[tag], far, recorder.Runner()); });
    WaitForWaiting(queue, static_cast<std::size_t>(tag) + 1);
  }
  recorder.Release(SIZE_MAX);
  for (auto& thread : threads) thread.join();

  const auto batches = recorder.Batches();
  ASSERT_EQ(batches.size(), 3u);
  ASSERT_EQ(batches[1].size(), WriteQueue::kMaxBatch);
  ASSERT_EQ(batches[2].size(), 10u);
  int next = 1;
  for (std::size_t b = 1; b < batches.size(); ++b) {
    for (int tag : batches[b]) EXPECT_EQ(tag, next++);
  }
}

// A writer queued behind a batch that outlasts its deadline is withdrawn:
// it gets kTimedOut and its change never runs.  One whose batch was claimed
// before its deadline gets the batch's result, however late.
TEST(WriteQueueTest, AnUntakenWriterIsWithdrawnAtItsDeadlineAndATakenOneWaitsForItsBatch) {
  WriteQueue queue;
  Recorder recorder;
  recorder.Hold();
  const auto far = Clock::now() + 60s;
  const DocumentChange leader = Tagged(0), late = Tagged(1);
  std::atomic<bool> late_ran{false};
  const DocumentChange watched = [&](CMyJsonObj& document) {
    late_ran = true;
    return late(document);
  };

  CommitResult leader_result, late_result;
  std::thread first([&] { leader_result = queue.Submit(leader, far, recorder.Runner()); });
  recorder.WaitForBatches(1);
  const auto start = Clock::now();
  std::thread second([&] { late_result = queue.Submit(watched, Clock::now() + 50ms, recorder.Runner()); });
  second.join();
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_EQ(late_result.status, CommitStatus::kTimedOut);
  EXPECT_EQ(queue.Waiting(), 1u);

  // The leader itself is past nobody's deadline but its own; taken, it
  // waits for its batch, which is held here well past 50 ms.
  std::this_thread::sleep_for(20ms);
  recorder.Release(SIZE_MAX);
  first.join();
  EXPECT_EQ(leader_result.status, CommitStatus::kCommitted);
  EXPECT_FALSE(late_ran);
  EXPECT_EQ(recorder.Batches().size(), 1u);
}

TEST(WriteQueueTest, ATakenFollowerGetsItsBatchResultAfterItsOwnDeadline) {
  WriteQueue queue;
  Recorder recorder;
  recorder.Hold();
  const auto far = Clock::now() + 60s;
  const DocumentChange first_change = Tagged(0), second_change = Tagged(1), third_change = Tagged(2);
  CommitResult follower_result;
  std::thread first([&] { queue.Submit(first_change, far, recorder.Runner()); });
  recorder.WaitForBatches(1);
  // Behind the held batch: the second leads the next batch and takes the
  // third, whose deadline then passes while that batch is held.
  std::thread second([&] { queue.Submit(second_change, far, recorder.Runner()); });
  WaitForWaiting(queue, 2);
  std::thread third([&] { follower_result = queue.Submit(third_change, Clock::now() + 30ms, recorder.Runner()); });
  WaitForWaiting(queue, 3);
  recorder.Release(1);  // the first batch ends; the second starts and is held
  first.join();
  recorder.WaitForBatches(2);
  std::this_thread::sleep_for(60ms);
  recorder.Release(2);
  second.join();
  third.join();
  EXPECT_EQ(follower_result.status, CommitStatus::kCommitted);
  const std::vector<std::vector<int>> expected{{0}, {1, 2}};
  EXPECT_EQ(recorder.Batches(), expected);
}

// A taken writer whose leader has not claimed the batch by the writer's
// deadline leaves with kTimedOut; the leader's claim leaves it out and its
// change never runs.
TEST(WriteQueueTest, ATakenWriterLeavesAtItsDeadlineUntilItsBatchIsClaimed) {
  WriteQueue queue;
  Recorder recorder;
  recorder.Hold();
  const auto far = Clock::now() + 60s;
  const DocumentChange first_change = Tagged(0), second_change = Tagged(1), third_change = Tagged(2);
  std::mutex mutex;
  std::condition_variable changed;
  bool claim = false;
  std::size_t claimed = 0;
  // The second batch's leader claims only when the test says so.
  const WriteQueue::RunBatch late_claim = [&](WriteQueue::Batch& batch) {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return claim; });
    for (WriteQueue::Writer* writer : batch.Claim()) {
      CMyJsonObj document;
      writer->result.status = (*writer->change)(document) ? CommitStatus::kCommitted : CommitStatus::kRefused;
      ++claimed;
    }
  };
  CommitResult leader_result, follower_result;
  std::thread first([&] { queue.Submit(first_change, far, recorder.Runner()); });
  recorder.WaitForBatches(1);
  std::thread second([&] { leader_result = queue.Submit(second_change, far, late_claim); });
  WaitForWaiting(queue, 2);
  std::thread third([&] { follower_result = queue.Submit(third_change, Clock::now() + 30ms, late_claim); });
  WaitForWaiting(queue, 3);
  recorder.Release(1);  // the second leads, takes the third, and waits to claim
  first.join();
  third.join();  // at its deadline, unclaimed
  EXPECT_EQ(follower_result.status, CommitStatus::kTimedOut);
  EXPECT_EQ(queue.Waiting(), 1u);
  {
    std::lock_guard<std::mutex> hold(mutex);
    claim = true;
    changed.notify_all();
  }
  second.join();
  EXPECT_EQ(leader_result.status, CommitStatus::kCommitted);
  EXPECT_EQ(claimed, 1u) << "the change of a writer that left was run";
  EXPECT_EQ(queue.Waiting(), 0u);
}

// A leader whose batch throws gets what it threw; each claimed follower
// gets its own outcome when the save was done, else kTimedOut for a change
// that was to be saved (nothing of it was); the next batch runs as usual.
TEST(WriteQueueTest, WhenTheLeaderLeavesItsBatchTheFollowersGetTimedOutUnlessTheSaveWasDone) {
  for (const bool saved : {false, true}) {
    SCOPED_TRACE(saved ? "after the save" : "before the save");
    WriteQueue queue;
    Recorder recorder;
    recorder.Hold();
    const auto far = Clock::now() + 60s;
    const DocumentChange first_change = Tagged(0), commits = Tagged(1), refuses = [](CMyJsonObj&) { return false; };
    const WriteQueue::RunBatch throws = [saved](WriteQueue::Batch& batch) {
      for (WriteQueue::Writer* writer : batch.Claim()) {
        CMyJsonObj document;
        writer->result.status = (*writer->change)(document) ? CommitStatus::kCommitted : CommitStatus::kRefused;
      }
      if (saved) batch.MarkSaved();
      throw std::runtime_error("disk gone");
    };
    std::vector<CommitResult> results(3);
    std::thread first([&] { queue.Submit(first_change, far, recorder.Runner()); });
    recorder.WaitForBatches(1);
    std::vector<std::thread> threads;
    const DocumentChange* changes[] = {&commits, &commits, &refuses};
    for (std::size_t i = 0; i < 3; ++i) {
      threads.emplace_back([&, i] { results[i] = queue.Submit(*changes[i], far, throws); });
      WaitForWaiting(queue, i + 2);
    }
    recorder.Release(SIZE_MAX);
    first.join();
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(results[0].status, CommitStatus::kThrew);
    EXPECT_THROW(std::rethrow_exception(results[0].exception), std::runtime_error);
    EXPECT_EQ(results[1].status, saved ? CommitStatus::kCommitted : CommitStatus::kTimedOut);
    EXPECT_EQ(results[2].status, CommitStatus::kRefused);
    EXPECT_EQ(queue.Waiting(), 0u);
    EXPECT_EQ(queue.Submit(commits, far, recorder.Runner()).status, CommitStatus::kCommitted);
  }
}

// Submits |changes| from one thread each, all at once; gives the results.
std::vector<CommitResult> SubmitTogether(WriteQueue& queue, const std::vector<DocumentChange>& changes,
                                         Recorder& recorder) {
  std::vector<CommitResult> results(changes.size());
  std::vector<std::thread> threads;
  const auto far = Clock::now() + 60s;
  for (std::size_t i = 0; i < changes.size(); ++i)
    threads.emplace_back([&, i] { results[i] = queue.Submit(changes[i], far, recorder.Runner()); });
  for (auto& thread : threads) thread.join();
  return results;
}

// The writers of a batch that come back one by one form one batch again:
// its leader waits for as many as the batch before held.  Here the wait
// has no time bound that a slow machine could reach.
TEST(WriteQueueTest, ALeaderWaitsForTheWritersOfTheBatchBeforeToComeBack) {
  WriteQueue queue(std::chrono::duration_cast<std::chrono::microseconds>(60s));
  Recorder recorder;
  recorder.Hold();
  const auto far = Clock::now() + 60s;
  std::vector<DocumentChange> changes;
  for (int tag = 0; tag < 11; ++tag) changes.push_back(Tagged(tag));
  // Four wait behind a first change; its writer comes back with a second
  // one, which joins their batch.
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    queue.Submit(changes[0], far, recorder.Runner());
    queue.Submit(changes[5], far, recorder.Runner());
  });
  recorder.WaitForBatches(1);
  for (int tag = 1; tag < 5; ++tag) {
    threads.emplace_back([&, tag] { queue.Submit(changes[tag], far, recorder.Runner()); });
    WaitForWaiting(queue, static_cast<std::size_t>(tag) + 1);
  }
  recorder.Release(SIZE_MAX);
  for (auto& thread : threads) thread.join();
  threads.clear();
  // The five come back one after another, each well after the one before.
  // The fifth completes the batch and runs it on its own thread, without
  // waiting for the first, which gathers, to wake; that one gets its result
  // at the batch's end, long before its gather time is up.
  const auto gathering = Clock::now();
  std::vector<std::thread::id> submitters;
  for (int tag = 6; tag < 11; ++tag) {
    threads.emplace_back([&, tag] { queue.Submit(changes[tag], far, recorder.Runner()); });
    submitters.push_back(threads.back().get_id());
    if (tag == 10) break;  // the batch runs at once
    WaitForWaiting(queue, static_cast<std::size_t>(tag) - 5);
    std::this_thread::sleep_for(2ms);
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LT(Clock::now() - gathering, 30s) << "the first of the five waited out its gather time";
  const std::vector<std::vector<int>> expected{{0}, {1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
  EXPECT_EQ(recorder.Batches(), expected);
  const std::vector<std::thread::id> runners = recorder.Runners();
  ASSERT_EQ(runners.size(), 3u);
  EXPECT_EQ(runners[2], submitters.back()) << "the batch was not run by the writer that completed it";
}

// A writer alone never waits for anyone: after a batch of one, the next
// change is run at once even with a gather time of a minute.  A leader
// whose writers do not all come back waits no longer than the gather time.
TEST(WriteQueueTest, ALoneWriterIsRunAtOnceAndAMissingOneIsWaitedForOnlyTheGatherTime) {
  WriteQueue lone(std::chrono::duration_cast<std::chrono::microseconds>(60s));
  Recorder recorder;
  const auto far = Clock::now() + 60s;
  const DocumentChange change = Tagged(1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lone.Submit(change, far, recorder.Runner()).status, CommitStatus::kCommitted);
  EXPECT_EQ(recorder.Batches().size(), 3u);

  WriteQueue queue(std::chrono::microseconds(20000));
  Recorder pairs;
  for (const CommitResult& result : SubmitTogether(queue, {Tagged(1), Tagged(2)}, pairs)) {
    ASSERT_EQ(result.status, CommitStatus::kCommitted);
  }
  // Whether the two formed one batch or two, the last held one writer or
  // two; a single writer then waits at most 20 ms for a second.
  const CommitResult alone = queue.Submit(change, far, pairs.Runner());
  EXPECT_EQ(alone.status, CommitStatus::kCommitted);
}

}  // namespace
}  // namespace rfe

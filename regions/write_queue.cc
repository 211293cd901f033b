#include "regions/write_queue.h"

#include <algorithm>
#include <vector>

#include "common/fault_release.h"

namespace rfe {

struct WriteQueue::Node {
  enum class Stage {
    kQueued,   // waits for a leader
    kTaken,    // in a batch that its leader has not claimed yet; may still leave
    kClaimed,  // its change is the leader's to apply: it waits for the batch's end
    kLeft,     // left at its deadline with kTimedOut; out of the queue
    kDone,     // writer.result is final
  };
  Writer writer;
  Stage stage = Stage::kQueued;  // guarded by the queue's mutex_
  // The writer sleeps on a mutex of its own, not on the queue's: the
  // writers of a batch that ends all wake at once and return, instead of
  // taking the queue's mutex one after another to see that they are done.
  // Taken after the queue's mutex_ where both are held.
  std::mutex signal_mutex;
  std::condition_variable wake;  // with signal_mutex
  bool done = false;    // guarded by signal_mutex: stage is kDone and writer.result is final
  bool poked = false;   // guarded by signal_mutex: the writer is to look at its stage again

  // Wakes the writer; |finished|: its result is final.
  void Signal(bool finished) {
    {
      std::lock_guard<std::mutex> hold(signal_mutex);
      done = done || finished;
      poked = true;
    }
    wake.notify_one();
  }
};

struct WriteQueue::Batch::State {
  WriteQueue* queue;
  std::vector<std::shared_ptr<Node>> nodes;  // the leader's first, in arrival order
  std::vector<Writer*> claimed;              // guarded by queue->mutex_; set by Claim
  bool saved = false;                        // guarded by queue->mutex_
  bool ended = false;                        // guarded by queue->mutex_
};

std::span<WriteQueue::Writer* const> WriteQueue::Batch::Claim() {
  State& batch = *state_;
  std::lock_guard<std::mutex> hold(batch.queue->mutex_);
  batch.claimed.clear();
  batch.claimed.reserve(batch.nodes.size());
  for (const std::shared_ptr<Node>& node : batch.nodes) {
    if (node->stage != Node::Stage::kTaken) continue;
    node->stage = Node::Stage::kClaimed;
    batch.claimed.push_back(&node->writer);
  }
  return std::span<Writer* const>(batch.claimed);
}

void WriteQueue::Batch::MarkSaved() {
  std::lock_guard<std::mutex> hold(state_->queue->mutex_);
  state_->saved = true;
}

std::size_t WriteQueue::Waiting() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return nodes_.size();
}

void WriteQueue::EndLocked(Batch::State& batch) {
  if (batch.ended) return;
  batch.ended = true;
  std::size_t ran = 0;
  for (const std::shared_ptr<Node>& node : batch.nodes) {
    if (node->stage == Node::Stage::kLeft) continue;
    ++ran;
    nodes_.erase(std::find(nodes_.begin(), nodes_.end(), node));
    node->stage = Node::Stage::kDone;
    node->Signal(true);
  }
  last_batch_ = ran;
  joined_since_ = 0;
  if (!nodes_.empty()) nodes_.front()->Signal(false);
}

void WriteQueue::Abandon(Batch::State& batch, std::exception_ptr leader_threw) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const std::shared_ptr<Node>& node : batch.nodes) {
    CommitResult& result = node->writer.result;
    if (node == batch.nodes.front()) {
      result = CommitResult{CommitStatus::kThrew, leader_threw, {}};
    } else if (!batch.saved && result.status == CommitStatus::kCommitted) {
      result = CommitResult{CommitStatus::kTimedOut, nullptr, {}};
    }
  }
  EndLocked(batch);
}

void WriteQueue::AbandonOnFault(void* batch) {
  auto& state = *static_cast<Batch::State*>(batch);
  state.queue->Abandon(state, nullptr);
}

CommitResult WriteQueue::Submit(const DocumentChange& change, Clock::time_point deadline, const RunBatch& run,
                                bool reapplicable, const Precondition* precondition, HistoryNote* note) {
  // Shared with the batch that takes it, so that a writer that leaves at its
  // deadline leaves nothing behind that the leader could touch.
  const auto self = std::make_shared<Node>();
  self->writer.change = &change;
  self->writer.reapplicable = reapplicable;
  self->writer.precondition = precondition;
  self->writer.note = note;
  std::unique_lock<std::mutex> hold(mutex_);
  nodes_.push_back(self);
  ++joined_since_;
  // The gathering leader wakes once, when its batch is complete, not at
  // each writer that joins it.
  if (gathering_ && Gathered()) gathered_.notify_one();
  while (true) {
    using Stage = Node::Stage;
    if (self->stage == Stage::kDone) return self->writer.result;
    if (self->stage == Stage::kQueued && nodes_.front() == self) break;
    // A claimed writer waits for its batch's end, which its leader bounds;
    // any other waits until its deadline at most.
    const bool claimed = self->stage == Stage::kClaimed;
    std::unique_lock<std::mutex> signal(self->signal_mutex);
    hold.unlock();
    const auto signalled = [&] { return self->poked; };
    bool timed_out = false;
    if (claimed) {
      self->wake.wait(signal, signalled);
    } else {
      timed_out = !self->wake.wait_until(signal, deadline, signalled);
    }
    // The result was set before |done|, under the mutex held here.
    if (self->done) return self->writer.result;
    self->poked = false;
    signal.unlock();
    hold.lock();
    if (timed_out && (self->stage == Stage::kTaken || (self->stage == Stage::kQueued && nodes_.front() != self))) {
      nodes_.erase(std::find(nodes_.begin(), nodes_.end(), self));
      self->stage = Stage::kLeft;
      return CommitResult{CommitStatus::kTimedOut, nullptr, {}};
    }
  }

  // The writers of the batch that ran last come back with their next
  // changes a moment after their answers, when their clients send them.
  // Waiting that moment lets one save carry them all; closing the batch at
  // once would split the writers into two groups that save in turn, each
  // half as large.  A writer alone never waits: it is the one that came back.
  if (!Gathered()) {
    gathering_ = true;
    gathered_.wait_until(hold, std::min(deadline, Clock::now() + gather_), [this] { return Gathered(); });
    gathering_ = false;
  }

  // This writer leads: the batch is the front of the queue, in arrival order.
  const auto state = std::make_shared<Batch::State>();
  state->queue = this;
  const std::size_t size = std::min(nodes_.size(), kMaxBatch);
  state->nodes.assign(nodes_.begin(), nodes_.begin() + static_cast<std::ptrdiff_t>(size));
  for (const std::shared_ptr<Node>& node : state->nodes) node->stage = Node::Stage::kTaken;
  hold.unlock();
  Batch batch(state, deadline);
  std::exception_ptr thrown;
  {
    // Should this thread's frames be left without their destructors, the
    // request guard hands the writers their results.
    const FaultRelease on_fault(&WriteQueue::AbandonOnFault, state.get());
    try {
      run(batch);
    } catch (...) {
      thrown = std::current_exception();
    }
  }
  if (thrown) {
    Abandon(*state, thrown);
    return self->writer.result;
  }
  hold.lock();
  EndLocked(*state);
  return self->writer.result;
}

}  // namespace rfe

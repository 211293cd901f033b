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
  OuterGuarded<Stage> stage{Stage::kQueued};  // under the queue's mutex_
  // The writer sleeps on a mutex of its own, not on the queue's: the
  // writers of a batch that ends all wake at once and return, instead of
  // taking the queue's mutex one after another to see that they are done.
  // Taken after the queue's mutex_ where both are held.
  Mutex signal_mutex;
  CondVar wake;  // with signal_mutex
  bool done GUARDED_BY(signal_mutex) = false;   // stage is kDone and writer.result is final
  bool poked GUARDED_BY(signal_mutex) = false;  // the writer is to look at its stage again

  // Wakes the writer; |finished|: its result is final.
  void Signal(bool finished) EXCLUDES(signal_mutex) {
    {
      MutexLock hold(signal_mutex);
      done = done || finished;
      poked = true;
    }
    wake.NotifyOne();
  }
};

struct WriteQueue::Batch::State {
  WriteQueue* queue;
  std::vector<std::shared_ptr<Node>> nodes;  // in arrival order, the leader's among them
  const Node* leader = nullptr;              // the writer whose thread runs the batch
  // Under queue->mutex_.
  OuterGuarded<std::vector<Writer*>> claimed;  // set by Claim
  OuterGuarded<bool> saved{false};
  OuterGuarded<bool> ended{false};
};

std::span<WriteQueue::Writer* const> WriteQueue::Batch::Claim() {
  State& batch = *state_;
  Mutex& mutex = batch.queue->mutex_;
  MutexLock hold(mutex);
  std::vector<Writer*>& claimed = batch.claimed.Under(mutex);
  claimed.clear();
  claimed.reserve(batch.nodes.size());
  for (const std::shared_ptr<Node>& node : batch.nodes) {
    Node::Stage& stage = node->stage.Under(mutex);
    if (stage != Node::Stage::kTaken) continue;
    stage = Node::Stage::kClaimed;
    claimed.push_back(&node->writer);
  }
  // Set once, and read by the leader alone from here on.
  return std::span<Writer* const>(claimed);
}

void WriteQueue::Batch::MarkSaved() {
  Mutex& mutex = state_->queue->mutex_;
  MutexLock hold(mutex);
  state_->saved.Under(mutex) = true;
}

std::size_t WriteQueue::Waiting() const {
  MutexLock hold(mutex_);
  return nodes_.size();
}

WriteQueue::Wakeups WriteQueue::EndLocked(Batch::State& batch) {
  Wakeups wakeups;
  bool& ended = batch.ended.Under(mutex_);
  if (ended) return wakeups;
  ended = true;
  wakeups.done.reserve(batch.nodes.size());
  for (const std::shared_ptr<Node>& node : batch.nodes) {
    Node::Stage& stage = node->stage.Under(mutex_);
    if (stage == Node::Stage::kLeft) continue;
    nodes_.erase(std::find(nodes_.begin(), nodes_.end(), node));
    stage = Node::Stage::kDone;
    wakeups.done.push_back(node);
  }
  last_batch_ = wakeups.done.size();
  joined_since_ = 0;
  if (!nodes_.empty()) wakeups.next = nodes_.front();
  return wakeups;
}

void WriteQueue::Wakeups::Send(const Node* self) const {
  for (const std::shared_ptr<Node>& node : done) {
    if (node.get() != self) node->Signal(true);
  }
  // The next leader last: the writers just answered are the ones whose
  // clients send the changes it waits for.
  if (next) next->Signal(false);
}

void WriteQueue::Abandon(Batch::State& batch, std::exception_ptr leader_threw) {
  MutexLock hold(mutex_);
  for (const std::shared_ptr<Node>& node : batch.nodes) {
    CommitResult& result = node->writer.result;
    if (node.get() == batch.leader) {
      result = CommitResult{CommitStatus::kThrew, leader_threw, {}};
    } else if (!batch.saved.Under(mutex_) && result.status == CommitStatus::kCommitted) {
      result = CommitResult{CommitStatus::kTimedOut, nullptr, {}};
    }
  }
  const Wakeups wakeups = EndLocked(batch);
  hold.Unlock();
  wakeups.Send(nullptr);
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
  Node& node = *self;
  MutexLock hold(mutex_);
  nodes_.push_back(self);
  ++joined_since_;
  // The writer that completes a gathering leader's batch leads it in that
  // leader's place: its thread runs already, so the batch starts without
  // waiting for the gathering one to wake, which is then a follower of the
  // batch like the others.  A writer beyond the batch's limit wakes the
  // gathering leader instead.
  bool leads = false;
  if (gatherer_ != nullptr && Gathered()) {
    if (nodes_.size() <= kMaxBatch) {
      gatherer_ = nullptr;
      leads = true;
    } else {
      gatherer_->Signal(false);
    }
  }
  using Stage = Node::Stage;
  Clock::time_point gather_end = Clock::time_point::max();  // set once this writer starts to gather
  while (!leads) {
    const Stage stage = node.stage.Under(mutex_);
    if (stage == Stage::kDone) return node.writer.result;
    const bool front = stage == Stage::kQueued && nodes_.front() == self;
    if (front) {
      // The writers of the batch that ran last come back with their next
      // changes a moment after their answers, when their clients send
      // them.  Waiting that moment lets one save carry them all; closing
      // the batch at once would split the writers into two groups that
      // save in turn, each half as large.  A writer alone never waits: it
      // is the one that came back.
      if (Gathered()) break;
      if (gather_end == Clock::time_point::max()) gather_end = std::min(deadline, Clock::now() + gather_);
      if (Clock::now() >= gather_end) break;
      gatherer_ = &node;
    }
    // A claimed writer waits for its batch's end, which its leader bounds;
    // a gathering one until its gather time is up; any other until its
    // deadline at most.
    const bool claimed = stage == Stage::kClaimed;
    const Clock::time_point until = front ? gather_end : deadline;
    MutexLock signal(node.signal_mutex);
    hold.Unlock();
    const auto signalled = [&node]() REQUIRES(node.signal_mutex) { return node.poked; };
    bool timed_out = false;
    if (claimed) {
      node.wake.Wait(node.signal_mutex, signalled);
    } else {
      timed_out = !node.wake.WaitUntil(node.signal_mutex, until, signalled) && until == deadline;
    }
    // The result was set before |done|, under the mutex held here.
    if (node.done) return node.writer.result;
    node.poked = false;
    signal.Unlock();
    hold.Lock();
    if (gatherer_ == &node) gatherer_ = nullptr;
    Stage& now = node.stage.Under(mutex_);
    if (timed_out && (now == Stage::kTaken || (now == Stage::kQueued && nodes_.front() != self))) {
      nodes_.erase(std::find(nodes_.begin(), nodes_.end(), self));
      now = Stage::kLeft;
      return CommitResult{CommitStatus::kTimedOut, nullptr, {}};
    }
  }

  // This writer leads: the batch is the front of the queue, in arrival order.
  const auto state = std::make_shared<Batch::State>();
  state->queue = this;
  state->leader = &node;
  const std::size_t size = std::min(nodes_.size(), kMaxBatch);
  state->nodes.assign(nodes_.begin(), nodes_.begin() + static_cast<std::ptrdiff_t>(size));
  for (const std::shared_ptr<Node>& taken : state->nodes) taken->stage.Under(mutex_) = Node::Stage::kTaken;
  hold.Unlock();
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
    return node.writer.result;
  }
  hold.Lock();
  const Wakeups wakeups = EndLocked(*state);
  hold.Unlock();
  wakeups.Send(&node);
  return node.writer.result;
}

}  // namespace rfe

#include "regions/write_queue.h"

#include <algorithm>
#include <vector>

namespace rfe {

struct WriteQueue::Node {
  Writer writer;
  std::condition_variable wake;
  bool taken = false;  // in a batch that a leader runs
  bool done = false;   // writer.result is final
};

std::size_t WriteQueue::Waiting() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return nodes_.size();
}

CommitResult WriteQueue::Submit(const DocumentChange& change, Clock::time_point deadline, const RunBatch& run,
                                bool reapplicable, const Precondition* precondition) {
  Node self;
  self.writer.change = &change;
  self.writer.reapplicable = reapplicable;
  self.writer.precondition = precondition;
  std::unique_lock<std::mutex> hold(mutex_);
  nodes_.push_back(&self);
  ++joined_since_;
  if (gathering_) gathered_.notify_one();
  while (!self.done && nodes_.front() != &self) {
    if (self.taken) {
      self.wake.wait(hold);
      continue;
    }
    if (self.wake.wait_until(hold, deadline) == std::cv_status::timeout && !self.done && !self.taken &&
        nodes_.front() != &self) {
      nodes_.erase(std::find(nodes_.begin(), nodes_.end(), &self));
      return CommitResult{CommitStatus::kTimedOut, nullptr, {}};
    }
  }
  if (self.done) return self.writer.result;

  // The writers of the batch that ran last come back with their next
  // changes a moment after their answers, when their clients send them.
  // Waiting that moment lets one save carry them all; closing the batch at
  // once would split the writers into two groups that save in turn, each
  // half as large.  A writer alone never waits: it is the one that came back.
  if (joined_since_ < last_batch_ && nodes_.size() < kMaxBatch) {
    gathering_ = true;
    gathered_.wait_until(hold, std::min(deadline, Clock::now() + gather_),
                         [&] { return joined_since_ >= last_batch_ || nodes_.size() >= kMaxBatch; });
    gathering_ = false;
  }

  // This writer leads: the batch is the front of the queue, in arrival order.
  std::vector<Node*> batch(nodes_.begin(), nodes_.begin() + static_cast<std::ptrdiff_t>(std::min(nodes_.size(), kMaxBatch)));
  std::vector<Writer*> writers;
  writers.reserve(batch.size());
  for (Node* node : batch) {
    node->taken = true;
    writers.push_back(&node->writer);
  }
  hold.unlock();
  try {
    run(std::span<Writer* const>(writers), deadline);
  } catch (...) {
    const std::exception_ptr thrown = std::current_exception();
    for (Writer* writer : writers) writer->result = CommitResult{CommitStatus::kThrew, thrown, {}};
  }
  hold.lock();
  last_batch_ = batch.size();
  joined_since_ = 0;
  for (Node* node : batch) {
    nodes_.pop_front();
    node->done = true;
    if (node != &self) node->wake.notify_one();
  }
  if (!nodes_.empty()) nodes_.front()->wake.notify_one();
  return self.writer.result;
}

}  // namespace rfe

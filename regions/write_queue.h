// WriteQueue: the changes waiting for one catalogue, committed in batches.
//
// Every change joins the queue in arrival order.  The writer at the front
// waits a moment (the gather time) for as many writers as the last batch
// ran, which are the clients of that batch coming back; the batch is the
// front of the queue (at most kMaxBatch writers) once they are there or the
// moment is over.  The writer whose arrival completes it leads it, on its
// own thread, which is running already; when the moment runs out, the
// writer at the front leads.  The leader runs the batch outside the
// queue's mutex and hands each writer of the batch its result, waking them
// after the mutex is given back; then the writer next in the queue gathers.
// A writer alone never waits: the batch before held one writer, and it is
// the one that came back.
//
// Every wait is bounded.  A writer that no leader has taken by its deadline
// leaves the queue and gets kTimedOut.  A taken writer may still leave at
// its deadline, with kTimedOut, until its leader claims the batch (Batch::
// Claim: the leader holds the catalogue's locks and starts applying the
// changes); the leader then leaves it out, and its change never runs.  A
// claimed writer waits for the batch's end, which the leader's own waits
// and the batch's save bound.  Should the leader's thread leave the batch
// without ending it (what the batch throws, or a fault whose frames are
// left without their destructors, see common/fault_release.h), each
// claimed writer gets its change's outcome when the batch's save was done
// (Batch::MarkSaved), else kTimedOut for a change that was to be saved:
// nothing of it reached the file.  The leader's own change gets kThrew.
// Each Submit returns on the caller's own thread.
//
// Locks: the queue's mutex_ guards the queue, the record of the last batch,
// each writer's stage and each batch's claimed writers and marks; each
// writer's own signal mutex guards its wake-up flags and is taken after
// mutex_ where both are held.  No change runs and no batch is run with
// either held: a leader runs its batch with none of them, and takes
// mutex_ only to claim it, mark it saved and end it.
#ifndef REGIONS_WRITE_QUEUE_H_
#define REGIONS_WRITE_QUEUE_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/orvelfc/json.h"
#include "platform/thread_annotations.h"

namespace rfe {

struct HistoryNote;

// What became of one change.
enum class CommitStatus {
  kCommitted,   // applied, and the file holds it: every later read sees it (see regions/catalogue_save.h)
  kRefused,     // the change declined and left the document as it was
  kThrew,       // the change threw; |exception| holds what it threw
  kTimedOut,    // the locks were not had within the budget
  kSaveFailed,  // applied, but the file could not be written: nothing changed
  kPreconditionFailed,  // its precondition did not hold: not applied
};

struct CommitResult {
  CommitStatus status = CommitStatus::kTimedOut;
  std::exception_ptr exception;
  // kCommitted: the tag of the saved catalogue when this change was the
  // only one its batch applied, else empty (the catalogue saved holds
  // other changes too, which its client has not seen).
  // kPreconditionFailed: the tag of the catalogue as the batch left it
  // (empty when there is none).
  std::string tag;
};

// What a change's precondition is checked against, under the batch's
// locks: the version the change would apply to.
struct BatchVersion {
  bool exists;             // the batch found a file
  const std::string* tag;  // the tag of the version the batch started from; null when it read no catalogue
  bool changed;            // an earlier change of the batch was applied: the document is a version with no tag
};
// True when the change may be applied.  It runs on the leader's thread
// before the change, and is not asked again when the change is applied
// again after a throw.
using Precondition = std::function<bool(const BatchVersion& version)>;

// A change to a catalogue document: true when it changed the document,
// false when it declined and left the document untouched.  It runs on the
// leader's thread and must not answer a client.  It tests all that can fail
// before its first write; if it throws, the engine undoes what it did (see
// regions/batch_apply.h), for which the changes before it may be applied
// again, with the same outcome, unless they were submitted as ones that
// cannot be.
using DocumentChange = std::function<bool(CMyJsonObj& catalogue)>;

class WriteQueue {
 public:
  static constexpr std::size_t kMaxBatch = 64;
  using Clock = std::chrono::steady_clock;
  // About the time a client takes to send its next change once answered,
  // well under the time of a durable save.
  static constexpr std::chrono::microseconds kGatherTime{500};

  struct Writer {
    const DocumentChange* change;
    CommitResult result;
    bool reapplicable = true;                 // the change may be applied again (see DocumentChange)
    const Precondition* precondition = nullptr;  // none: the change is always applied
    // What the change did, for the catalogue's history: filled by the
    // change as it is applied, read by its batch.  None: the batch records
    // the change as one it cannot tell (see regions/history_journal.h).
    HistoryNote* note = nullptr;
  };

  // One batch, as its leader runs it.
  class Batch {
   public:
    Clock::time_point LeaderDeadline() const { return leader_deadline_; }
    // The writers that still wait, in arrival order, the leader's among them:
    // from now on each waits for this batch's end.  Called once, before any
    // change is applied; a writer left out (it left at its deadline) must
    // not be touched.
    std::span<Writer* const> Claim();
    // The save holding the claimed writers' changes is done: their
    // outcomes stand even if the leader never comes back.
    void MarkSaved();

   private:
    friend class WriteQueue;
    struct State;
    Batch(std::shared_ptr<State> state, Clock::time_point leader_deadline)
        : state_(std::move(state)), leader_deadline_(leader_deadline) {}
    std::shared_ptr<State> state_;
    Clock::time_point leader_deadline_;
  };

  // Runs one batch: claims it once the locks are held, applies its changes
  // oldest first and sets every claimed writer's result.  A batch that
  // returns without claiming gives every writer kTimedOut.
  using RunBatch = std::function<void(Batch& batch)>;

  explicit WriteQueue(std::chrono::microseconds gather = kGatherTime) : gather_(gather) {}
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // |reapplicable|: false for a change that takes its request's values
  // over, which can be applied only once.  |precondition|, when given,
  // is the writer's (the run checks it); |note| likewise.
  CommitResult Submit(const DocumentChange& change, Clock::time_point deadline, const RunBatch& run,
                      bool reapplicable = true, const Precondition* precondition = nullptr,
                      HistoryNote* note = nullptr);

  std::size_t Waiting() const EXCLUDES(mutex_);  // writers in the queue, the running batch included

 private:
  struct Node;
  // Hands out the results of a batch whose leader left it without ending
  // it, and lets the next writer lead.  |leader_threw|: what the leader's
  // thread threw, for its own change.
  void Abandon(Batch::State& batch, std::exception_ptr leader_threw) EXCLUDES(mutex_);
  // The writers to wake when a batch ends, woken once the queue's mutex_ is
  // given back: each goes back to its client at once instead of waiting
  // for the leader to wake the rest, and its next change joins the queue
  // without waiting for the mutex.
  struct Wakeups {
    std::vector<std::shared_ptr<Node>> done;  // their results are final
    std::shared_ptr<Node> next;               // the writer that gathers now, if any
    // Wakes them all but |self| (the leader's own writer, which returns on its own).
    void Send(const Node* self) const;
  };
  // Ends the batch once (its writers leave the queue with their results)
  // and gives the writers to wake.
  Wakeups EndLocked(Batch::State& batch) REQUIRES(mutex_);
  // As many writers joined since the last batch ended as it ran, or a
  // whole batch waits; the leader then waits no longer.
  bool Gathered() const REQUIRES(mutex_) { return joined_since_ >= last_batch_ || nodes_.size() >= kMaxBatch; }
  static void AbandonOnFault(void* batch);

  const std::chrono::microseconds gather_;
  mutable Mutex mutex_;
  std::deque<std::shared_ptr<Node>> nodes_ GUARDED_BY(mutex_);  // the front gathers the next batch
  std::size_t last_batch_ GUARDED_BY(mutex_) = 0;    // the size of the last batch run
  std::size_t joined_since_ GUARDED_BY(mutex_) = 0;  // writers that joined since it ended
  Node* gatherer_ GUARDED_BY(mutex_) = nullptr;      // the writer at the front that waits for more
};

}  // namespace rfe

#endif  // REGIONS_WRITE_QUEUE_H_

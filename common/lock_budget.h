// The time one request may spend waiting for the locks of a catalogue: about
// kRegionsLockTries milliseconds from its start, shared by every lock it
// takes on the way (the process's catalogue lock, the writer queue, the
// lock file), so that taking several never waits longer than one would.
#ifndef COMMON_LOCK_BUDGET_H_
#define COMMON_LOCK_BUDGET_H_

#include <chrono>

namespace rfe {

class LockBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LockBudget(int milliseconds) : deadline_(Clock::now() + std::chrono::milliseconds(milliseconds)) {}

  Clock::time_point Deadline() const { return deadline_; }
  // The milliseconds left, as a count of tries for a timed lock: at least 1,
  // so that a lock that is free is still taken when the budget is spent.
  int Tries() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return left < 1 ? 1 : static_cast<int>(left);
  }

 private:
  Clock::time_point deadline_;
};

}  // namespace rfe

#endif  // COMMON_LOCK_BUDGET_H_

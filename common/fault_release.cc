#include "common/fault_release.h"

namespace rfe {

namespace {

struct Registration {
  FaultRelease::GiveBack give_back;
  void* held;
};

// Plain data, so that the table needs no construction on a thread's start.
struct ThreadHolds {
  Registration slots[FaultRelease::kMaxHolds];
  std::size_t count;
};

thread_local ThreadHolds t_holds{};

}  // namespace

FaultRelease::FaultRelease(GiveBack give_back, void* held) noexcept : slot_(kMaxHolds) {
  if (t_holds.count == kMaxHolds) return;
  slot_ = t_holds.count++;
  t_holds.slots[slot_] = Registration{give_back, held};
}

FaultRelease::~FaultRelease() {
  // Holds end in the reverse order of their start; one whose registration
  // RunLeftOnThisThread already took finds the count below its slot.
  if (slot_ < t_holds.count) t_holds.count = slot_;
}

void FaultRelease::RunLeftOnThisThread() {
  while (t_holds.count > 0) {
    const Registration left = t_holds.slots[--t_holds.count];
    left.give_back(left.held);
  }
}

std::size_t FaultRelease::OnThisThread() { return t_holds.count; }

}  // namespace rfe

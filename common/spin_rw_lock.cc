#include "common/spin_rw_lock.h"

#include "platform/win_api.h"

namespace rfe {

namespace {

// A budget of tries: a bounded one counts down and sleeps 1 ms a step, an
// unbounded one (negative) never runs out and only yields.
class Tries {
 public:
  explicit Tries(int tries) : left_(tries), bounded_(tries >= 0) {}
  bool Left() const { return !bounded_ || left_ != 0; }
  bool Positive() const { return !bounded_ || left_ > 0; }
  void Spend() {
    if (bounded_) {
      --left_;
      Sleep(1);
    } else {
      Sleep(0);
    }
  }

 private:
  int left_;
  bool bounded_;
};

DWORD Read(const volatile LONG* field) { return static_cast<DWORD>(InterlockedRead(field)); }

}  // namespace

void CSpinRWLock::AcquireGuard() {
  while (InterlockedCompareExchange(&guard_, 1, 0) != 0) Sleep(0);
}

void CSpinRWLock::ReleaseGuard() { InterlockedExchange(&guard_, 0); }

int CSpinRWLock::LockRead(int tries) {
  Tries budget(tries);
  while (budget.Left()) {
    if (Read(&writers_) == 0) {
      AcquireGuard();
      if (Read(&writers_) == 0) {
        InterlockedIncrement(&readers_);
        ReleaseGuard();
        return 0;
      }
      ReleaseGuard();
    }
    budget.Spend();
  }
  return -1;
}

int CSpinRWLock::UnlockRead() {
  InterlockedDecrement(&readers_);
  return 0;
}

int CSpinRWLock::LockWrite(int tries) {
  Tries budget(tries);
  // Wait until at most one writer is counted, then announce under the guard.
  while (true) {
    if (!budget.Left()) return -1;
    if (Read(&writers_) <= 1) {
      AcquireGuard();
      if (Read(&writers_) <= 1) break;
      ReleaseGuard();
    }
    budget.Spend();
  }
  if (static_cast<DWORD>(InterlockedIncrement(&writers_)) > 1) {
    // Another writer holds the lock: wait for it with the guard kept, so that
    // readers and further writers queue behind this one.
    while (Read(&writers_) > 1 && budget.Left()) budget.Spend();
  }
  ReleaseGuard();
  // Let the readers inside drain; no new one enters while writers_ is set.
  while (budget.Left() && Read(&readers_) != 0) budget.Spend();
  if (budget.Positive()) return 0;
  InterlockedDecrement(&writers_);
  return -1;
}

int CSpinRWLock::UnlockWrite() {
  InterlockedDecrement(&writers_);
  return 0;
}

DWORD CSpinRWLock::Writers() const { return Read(&writers_); }
DWORD CSpinRWLock::Readers() const { return Read(&readers_); }
bool CSpinRWLock::GuardHeld() const { return Read(&guard_) != 0; }

}  // namespace rfe

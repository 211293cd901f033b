// FaultRelease: holds that a thread gives back even when its frames are left
// without their destructors.
//
// On Windows the request guard catches a hardware fault (an access
// violation, say) by structured exception handling, which unwinds the
// frames below the guard without running their destructors: a lock holder
// among them would never give its lock back, and whoever waits for it would
// wait for good.  A FaultRelease registers one give-back for as long as it
// lives; after such a fault the guard calls RunLeftOnThisThread, which runs
// the give-backs of the frames that were left, the latest first.  On the
// ordinary road (and when a C++ exception unwinds the frames) the
// destructor takes the registration back and nothing is run.
//
// A give-back names its hold by a function and an object that outlive the
// frames (a heap object, or one that lives as long as the library), never
// by anything on the stack, which the guard's own calls overwrite.  Each
// thread has room for kMaxHolds registrations; a hold beyond them is not
// covered (none of the plug-in's roads holds more than three at once).
#ifndef COMMON_FAULT_RELEASE_H_
#define COMMON_FAULT_RELEASE_H_

#include <cstddef>

namespace rfe {

class FaultRelease {
 public:
  using GiveBack = void (*)(void* held);
  static constexpr std::size_t kMaxHolds = 8;

  FaultRelease(GiveBack give_back, void* held) noexcept;
  ~FaultRelease();
  FaultRelease(const FaultRelease&) = delete;
  FaultRelease& operator=(const FaultRelease&) = delete;

  // Runs and forgets the give-backs registered on this thread whose frames
  // are gone, the latest first.  For the request guard, after a fault.
  static void RunLeftOnThisThread();
  // Registrations alive on this thread.
  static std::size_t OnThisThread();

 private:
  std::size_t slot_;  // kMaxHolds: not registered
};

}  // namespace rfe

#endif  // COMMON_FAULT_RELEASE_H_

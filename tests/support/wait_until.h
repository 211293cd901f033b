// Waiting for a condition that another thread or process makes true, with
// a deadline, instead of sleeping a guessed time and sampling it once.
#ifndef TESTS_SUPPORT_WAIT_UNTIL_H_
#define TESTS_SUPPORT_WAIT_UNTIL_H_

#include <chrono>
#include <thread>

namespace testwait {

// Calls |condition| until it is true or |limit| has passed, looking again
// every few milliseconds; its last value.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace testwait

#endif  // TESTS_SUPPORT_WAIT_UNTIL_H_

// The request's breadcrumb: every step that matters stores a value before it
// runs, so that a crash report names the step.  A nested function multiplies
// the value by 100 on entry (its base) and stores base + step.  The
// arithmetic wraps instead of overflowing.
#ifndef COMMON_ERROR_POSITION_H_
#define COMMON_ERROR_POSITION_H_

#include <cstdint>
#include <optional>

namespace rfe {

// One function's breadcrumb: made on entry, it multiplies *position by 100
// (the base); Store(step) then stores base + step.
class Breadcrumb {
 public:
  explicit Breadcrumb(int* position) : position_(position), base_(Wrap(static_cast<std::int64_t>(*position) * 100)) {
    *position_ = base_;
  }

  void Store(int step) const { *position_ = Wrap(static_cast<std::int64_t>(base_) + step); }
  // Stores nothing for a step that is not there.
  void Store(std::optional<int> step) const {
    if (step) Store(*step);
  }

 private:
  static int Wrap(std::int64_t value) { return static_cast<int>(static_cast<std::uint32_t>(value)); }

  int* position_;
  int base_;
};

}  // namespace rfe

#endif  // COMMON_ERROR_POSITION_H_

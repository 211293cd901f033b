// The request's breadcrumb: every step that matters stores a value before it
// runs, so that a crash report names the step.  A nested function multiplies
// the value by 100 on entry (its base) and stores base + step.  The
// arithmetic wraps instead of overflowing.
#ifndef COMMON_ERROR_POSITION_H_
#define COMMON_ERROR_POSITION_H_

#include <cstdint>
#include <optional>

namespace rfe {

// Multiplies *position by 100, stores and returns the product.
inline int EnterNestedPosition(int* position) {
  *position = static_cast<int>(static_cast<std::uint32_t>(static_cast<std::int64_t>(*position) * 100));
  return *position;
}

// Stores base + step.
inline void SetPosition(int* position, int base, int step) {
  *position = static_cast<int>(static_cast<std::uint32_t>(static_cast<std::int64_t>(base) + step));
}

// One command's breadcrumb: made on entry (the base), it stores base + step.
class Breadcrumb {
 public:
  explicit Breadcrumb(int* position) : position_(position), base_(EnterNestedPosition(position)) {}

  void Store(int step) const { SetPosition(position_, base_, step); }
  // Stores nothing for a step that is not there.
  void Store(std::optional<int> step) const {
    if (step) Store(*step);
  }

 private:
  int* position_;
  int base_;
};

}  // namespace rfe

#endif  // COMMON_ERROR_POSITION_H_

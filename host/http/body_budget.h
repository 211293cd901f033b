// Bytes that all connections together may hold in memory at once; the
// server keeps one budget for request bodies and one for answers.  A
// request body is paid for as its bytes arrive, and its reservation goes
// back when the request is answered; a body that does not fit is answered
// "503 Service Unavailable".  An answer's bytes are paid for while they
// wait to be sent (answer_body.h).
// Thread-safe, lock-free.
#ifndef HOST_HTTP_BODY_BUDGET_H_
#define HOST_HTTP_BODY_BUDGET_H_

#include <atomic>
#include <cstddef>
#include <utility>

namespace orvel {

class BodyBudget {
 public:
  explicit BodyBudget(size_t capacity) : capacity_(capacity) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Takes |bytes| when they fit beside what is taken.
  bool TryReserve(size_t bytes) {
    size_t used = used_.load(std::memory_order_relaxed);
    do {
      if (bytes > capacity_ - used) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
  }
  void Release(size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

  size_t used() const { return used_.load(std::memory_order_relaxed); }
  size_t capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  std::atomic<size_t> used_{0};
};

// A reservation in a budget, given back when the hold goes.  Movable, so
// that it travels with the body it pays for.
class BudgetHold {
 public:
  BudgetHold() = default;
  explicit BudgetHold(BodyBudget* budget) : budget_(budget) {}
  BudgetHold(BudgetHold&& other) noexcept
      : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  BudgetHold& operator=(BudgetHold&& other) noexcept {
    if (this != &other) {
      Release();
      budget_ = std::exchange(other.budget_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~BudgetHold() { Release(); }

  // Adds |bytes| to the reservation; false when they do not fit.
  bool Grow(size_t bytes) {
    if (budget_ == nullptr || !budget_->TryReserve(bytes)) return false;
    bytes_ += bytes;
    return true;
  }
  void Release() {
    if (budget_ != nullptr && bytes_ > 0) budget_->Release(bytes_);
    bytes_ = 0;
  }
  // Gives |bytes| of the reservation back (at most what it holds).
  void Shrink(size_t bytes) {
    bytes = bytes < bytes_ ? bytes : bytes_;
    if (budget_ != nullptr && bytes > 0) budget_->Release(bytes);
    bytes_ -= bytes;
  }
  // Hands |bytes| of the reservation to another hold of the same budget,
  // which Adopt()s them: nothing is given back between the two.
  void Forget(size_t bytes) { bytes_ -= bytes < bytes_ ? bytes : bytes_; }
  void Adopt(size_t bytes) { bytes_ += bytes; }

  size_t bytes() const { return bytes_; }
  // It holds a place in a budget (else Grow always fails).
  bool bounded() const { return budget_ != nullptr; }

 private:
  BodyBudget* budget_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace orvel

#endif  // HOST_HTTP_BODY_BUDGET_H_

#include "host/http/answer_body.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace orvel {

AnswerBody::AnswerBody(BodyBudget* budget, const char* spill_dir, BodyBudget* spill_budget)
    : hold_(budget), spill_dir_(spill_dir), spill_hold_(spill_budget) {}

AnswerBody::AnswerBody(AnswerBody&& other) noexcept
    : hold_(std::move(other.hold_)),
      spill_dir_(other.spill_dir_),
      pieces_(std::move(other.pieces_)),
      first_(std::exchange(other.first_, 0)),
      size_(std::exchange(other.size_, 0)),
      spill_(std::move(other.spill_)),
      spilled_(std::exchange(other.spilled_, 0)),
      spill_hold_(std::move(other.spill_hold_)),
      spill_refused_(std::exchange(other.spill_refused_, false)) {
  other.pieces_.clear();
}

AnswerBody& AnswerBody::operator=(AnswerBody&& other) noexcept {
  if (this == &other) return *this;
  hold_ = std::move(other.hold_);
  spill_dir_ = other.spill_dir_;
  pieces_ = std::move(other.pieces_);
  other.pieces_.clear();
  first_ = std::exchange(other.first_, 0);
  size_ = std::exchange(other.size_, 0);
  spill_ = std::move(other.spill_);
  spilled_ = std::exchange(other.spilled_, 0);
  spill_hold_ = std::move(other.spill_hold_);
  spill_refused_ = std::exchange(other.spill_refused_, false);
  return *this;
}

bool AnswerBody::Append(std::string bytes) {
  if (bytes.empty()) return true;
  // Once an answer spills, the rest follows it, so that its bytes stay in order.
  if (spill_ || !hold_.Grow(bytes.size())) return Spill(bytes);
  size_ += bytes.size();
  BodyPiece piece;
  piece.charged = bytes.size();
  piece.bytes = std::move(bytes);
  pieces_.push_back(std::move(piece));
  return true;
}

bool AnswerBody::Append(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (spill_ || !hold_.Grow(bytes.size())) return Spill(bytes);
  size_ += bytes.size();
  // Small writes join the piece before them, so that many small writes
  // do not make many pieces.
  if (!empty() && !pieces_.back().file && !pieces_.back().shared && pieces_.back().bytes.size() < (64u << 10)) {
    pieces_.back().bytes.append(bytes);
    pieces_.back().charged += bytes.size();
    return true;
  }
  BodyPiece piece;
  piece.bytes = std::string(bytes);
  piece.charged = bytes.size();
  pieces_.push_back(std::move(piece));
  return true;
}

void AnswerBody::PushFrontUncharged(std::string bytes) {
  size_ += bytes.size();
  BodyPiece piece;
  piece.bytes = std::move(bytes);
  if (first_ > 0) {
    pieces_[--first_] = std::move(piece);
  } else {
    pieces_.insert(pieces_.begin(), std::move(piece));
  }
}

bool AnswerBody::AppendShared(std::shared_ptr<const std::string> bytes) {
  if (!bytes || bytes->empty()) return true;
  // The answer keeps the form alive after the cache drops it: its bytes
  // are paid for like the answer's own, and spill when they do not fit.
  if (spill_ || !hold_.Grow(bytes->size())) return Spill(*bytes);
  size_ += bytes->size();
  BodyPiece piece;
  piece.charged = bytes->size();
  piece.shared = std::move(bytes);
  pieces_.push_back(std::move(piece));
  return true;
}

void AnswerBody::AppendFile(std::shared_ptr<const AnswerFile> file, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return;
  size_ += length;
  BodyPiece piece;
  piece.file = std::move(file);
  piece.offset = offset;
  piece.length = length;
  pieces_.push_back(std::move(piece));
}

void AnswerBody::Splice(AnswerBody&& other) {
  // Both pay the same budget: the charges move with the pieces.
  size_t moved = 0;
  for (size_t i = other.first_; i < other.pieces_.size(); ++i) {
    BodyPiece& piece = other.pieces_[i];
    moved += piece.charged;
    size_ += piece.size();
    pieces_.push_back(std::move(piece));
  }
  other.hold_.Forget(moved);
  hold_.Adopt(moved);
  other.pieces_.clear();
  other.first_ = 0;
  other.size_ = 0;
  if (other.spill_) {
    spill_ = std::move(other.spill_);
    spilled_ = std::exchange(other.spilled_, 0);
    spill_hold_ = std::move(other.spill_hold_);
  }
  spill_refused_ = spill_refused_ || std::exchange(other.spill_refused_, false);
}

void AnswerBody::PopFront() {
  BodyPiece& piece = pieces_[first_];
  size_ -= piece.size();
  hold_.Shrink(piece.charged);
  piece = BodyPiece();  // its memory and file go now
  if (++first_ == pieces_.size()) {
    pieces_.clear();
    first_ = 0;
    DropSpill();
  }
}

void AnswerBody::Clear() {
  while (!empty()) PopFront();
  DropSpill();
}

void AnswerBody::DropSpill() {
  spill_.reset();
  spilled_ = 0;
  spill_hold_.Release();
}

bool AnswerBody::Spill(std::string_view bytes) {
  // Paid for before it is written; a spill file is never past its budget.
  // With no spill budget the hold takes nothing and every spill is made.
  if (spill_hold_.bounded() && !spill_hold_.Grow(bytes.size())) {
    spill_refused_ = true;
    return false;
  }
  if (!spill_) {
    const int descriptor = ::open(spill_dir_, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0) return false;
    spill_ = std::make_shared<const AnswerFile>(descriptor, 0, 0);
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(spill_->descriptor, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(spilled_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  // The bytes join the spill's last piece when it ends the answer.
  BodyPiece* last = empty() ? nullptr : &pieces_.back();
  if (last != nullptr && last->file == spill_ && last->offset + last->length == spilled_) {
    last->length += bytes.size();
  } else {
    BodyPiece piece;
    piece.file = spill_;
    piece.offset = spilled_;
    piece.length = bytes.size();
    pieces_.push_back(std::move(piece));
  }
  size_ += bytes.size();
  spilled_ += bytes.size();
  return true;
}

bool AnswerCollector::Begin(int status, HeaderFields headers) {
  status_ = status;
  headers_ = std::move(headers);
  return true;
}

bool AnswerCollector::Send(std::string_view bytes) { return body_.Append(bytes); }

bool AnswerCollector::SendFile(int descriptor, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return true;
  const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return false;
  body_.AppendFile(std::make_shared<const AnswerFile>(own, offset, length), offset, length);
  return true;
}

}  // namespace orvel

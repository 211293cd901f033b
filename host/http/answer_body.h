// The bytes of one answer on their way to a client, and the budget that
// bounds what all answers together hold in memory.
//
// An AnswerBody is an ordered list of pieces, each either bytes in memory
// or a range of an open file (a descriptor of the answer's own).  Bytes in
// memory are paid for in a send budget shared by every connection (a
// BodyBudget used for answers); bytes that do not fit go to a spill file,
// an unlinked temporary file (O_TMPFILE) of the answer's own, and are sent
// from it like a file.  Files do not count, nor do bytes shared with the
// encoded forms kept (AppendShared), which their own budget bounds.  A
// piece's memory and its part of the budget go back as soon as the piece
// has been sent (PopFront).
//
// An AnswerCollector is the AnswerStream of a plug-in call: it collects
// the head and the pieces of a large answer without ever waiting for the
// client, so that the worker's part of an answer ends when the plug-in
// returns.
//
// Neither is thread-safe: an answer is built on one thread and handed
// whole to the thread that sends it.
#ifndef HOST_HTTP_ANSWER_BODY_H_
#define HOST_HTTP_ANSWER_BODY_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/http/answer_stream.h"
#include "host/http/body_budget.h"

namespace orvel {

struct BodyPiece {
  std::string bytes;                          // the piece, when |file| and |shared| are null
  std::shared_ptr<const std::string> shared;  // else bytes held with others
  std::shared_ptr<const AnswerFile> file;     // else a range of this file
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  size_t charged = 0;  // of |bytes|, paid in the budget

  // The bytes of a piece in memory.
  std::string_view memory() const { return shared ? std::string_view(*shared) : std::string_view(bytes); }
  std::uint64_t size() const { return file ? length : memory().size(); }
};

class AnswerBody {
 public:
  // |budget| null: memory is not counted and never spills.  |spill_dir|,
  // where spill files are made, must outlive the body.  |spill_budget|
  // bounds the bytes of all spill files together (null: no bound): a spill
  // past it fails, and spill_refused() says so.  A spill file's bytes are
  // paid for until the file goes, when the body is sent to its end or
  // cleared.
  explicit AnswerBody(BodyBudget* budget = nullptr, const char* spill_dir = "/tmp",
                      BodyBudget* spill_budget = nullptr);
  // A body moved from is empty.
  AnswerBody(AnswerBody&& other) noexcept;
  AnswerBody& operator=(AnswerBody&& other) noexcept;

  // Adds bytes at the end; false when they fit neither the budget nor a
  // spill file (one could not be made or written).
  bool Append(std::string bytes);
  bool Append(std::string_view bytes);
  // Adds bytes that are never charged (an answer's head).
  void PushFrontUncharged(std::string bytes);
  // Adds bytes that others hold too, charged as Append's are (or
  // spilled); false as Append.
  bool AppendShared(std::shared_ptr<const std::string> bytes);
  // Adds |length| bytes of |file| from |offset|.
  void AppendFile(std::shared_ptr<const AnswerFile> file, std::uint64_t offset, std::uint64_t length);
  // Adds |other|'s pieces and their budgets at the end; both pay the same
  // budgets, and |this| has not spilled.
  void Splice(AnswerBody&& other);

  std::uint64_t size() const { return size_; }
  // A spill did not fit the spill budget.
  bool spill_refused() const { return spill_refused_; }
  bool empty() const { return first_ == pieces_.size(); }
  BodyPiece& front() { return pieces_[first_]; }
  std::span<const BodyPiece> pieces() const { return std::span<const BodyPiece>(pieces_).subspan(first_); }
  // Drops the first piece and gives its budget back.
  void PopFront();
  // Drops every piece and its budget.
  void Clear();

 private:
  bool Spill(std::string_view bytes);
  // The spill file goes (with its part of the spill budget) once no piece
  // names it.
  void DropSpill();

  BudgetHold hold_;  // the budget of every memory piece, charged or given back with it
  const char* spill_dir_;
  // The pieces not yet sent are pieces_[first_...]; the ones before were
  // sent and hold nothing.  A vector and an index rather than a deque: an
  // answer is made, moved and sent on every request, and an empty vector,
  // unlike a deque, is made and moved without allocating.  Pieces are
  // added before the sending starts, so the sent ones do not pile up.
  std::vector<BodyPiece> pieces_;
  size_t first_ = 0;
  std::uint64_t size_ = 0;
  std::shared_ptr<const AnswerFile> spill_;  // the spill file, once made
  std::uint64_t spilled_ = 0;                // its length
  BudgetHold spill_hold_;                    // spilled_, paid in the spill budget (when there is one)
  bool spill_refused_ = false;
};

class AnswerCollector : public AnswerStream {
 public:
  AnswerCollector(BodyBudget* budget, const char* spill_dir, BodyBudget* spill_budget = nullptr)
      : body_(budget, spill_dir, spill_budget) {}

  bool Begin(int status, HeaderFields headers) override;
  bool Send(std::string_view bytes) override;
  // Holds a duplicate of |descriptor|, so that the plug-in may close its own.
  bool SendFile(int descriptor, std::uint64_t offset, std::uint64_t length) override;

  int status() const { return status_; }
  HeaderFields TakeHeaders() { return std::move(headers_); }
  AnswerBody TakeBody() { return std::move(body_); }
  bool spill_refused() const { return body_.spill_refused(); }

 private:
  int status_ = 0;
  HeaderFields headers_;
  AnswerBody body_;
};

}  // namespace orvel

#endif  // HOST_HTTP_ANSWER_BODY_H_

// The host's compression filter, applied to every answer after the
// handler that made it (the plug-in, the page's files), as a gzip filter
// of a web server stands apart from its content handlers.
//
// An answer of a compressible type (content_coding.h) gets
// "Vary: Accept-Encoding" whatever its size and status (a 304 without a
// Content-Type too, since it stands for an answer that had one).  Its body
// goes out encoded, with "Content-Encoding" and a Content-Length of the
// encoded bytes, when the request accepts a coding (ChooseCoding), the
// status has a body, the answer has no Content-Encoding of its own and its
// text holds at least kMinEncodedBytes and at most kMaxEncodedTextBytes.
// A strong ETag becomes the encoded form's own ("<hex>" -> "<hex>-gz"); a
// weak one stays.
//
// A 200 answer to GET or HEAD with a strong ETag is encoded once: its form
// is kept in the EncodedCache by (tag, coding) and later answers
// with that tag are sent from it, without reading the text.  Other answers
// (untagged ones, a change's answer, which is tagged with the catalogue it
// saved and not its own text) are encoded for each request; they are
// collected answers of at most kStreamThresholdBytes.  An answer that the
// plug-in streams and that would be kept is collected by StreamCoder and
// then encoded as a collected one; any other streamed answer is encoded as
// it goes with zlib when the request's coding is gzip, and sent as it is
// (identity) when it is br: no br encoder runs on a stream.
//
// Encoding is bounded by the bytes of text being encoded (or collected to
// be encoded) at once, the coder's encoding budget: each encoding holds
// its text's bytes in it from before the text is read until its form is
// made.  An answer whose text does not fit goes out in identity coding at
// once, never waiting for room; so does a streamed answer whose
// collection would pass it (the rest of it is passed on as it comes).
//
// The form kept first is the fast one, made while its client waits.  Its
// maker then queues the making of the strong form (content_coding.h) on
// the coder's one background thread, which puts it in the fast one's
// place in the cache when it fits there; later answers of that text go in
// the strong form, under its own tag ("<hex>-gz9", "<hex>-br9"), since a
// strong tag names exact bytes.  No answer waits for a strong form.  A
// text waiting for its strong form, or being encoded in it, holds its
// bytes in the encoding budget, and all of them together at most half of
// it, so that answers always have the other half; a text larger than
// kMaxStrongTextBytes, or one that does not fit, or one that finds
// kStrongQueueJobs texts already waiting, keeps its fast form until a
// later answer of it finds room.  The strong form is made from the text
// read again by the background thread, and only when the text's bytes
// still give its tag (ContentTag).
//
// A 304 names the form that the request's If-None-Match named (any form
// of the version: fast, strong or the text's own), so that a cache
// updates the response it holds.  Thread-safe.
#ifndef HOST_HTTP_ANSWER_CODING_H_
#define HOST_HTTP_ANSWER_CODING_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/http/answer_stream.h"
#include "host/http/background_queue.h"
#include "host/http/body_budget.h"
#include "host/http/encoded_cache.h"

namespace orvel {

struct HostAnswer;
struct ParsedRequest;

// Larger texts go as they are: encoding them would hold a worker and
// memory for too long.
inline constexpr size_t kMaxEncodedTextBytes = 64u << 20;

// The encoding budget unless --encode-limit says otherwise.
inline constexpr size_t kDefaultEncodeLimitBytes = 64u << 20;

// Larger texts keep their fast forms: a strong form of them would hold
// the background thread (and delay a stop) for seconds.
inline constexpr size_t kMaxStrongTextBytes = 16u << 20;
// The texts that may wait for their strong forms at once.
inline constexpr size_t kStrongQueueJobs = 16;

class AnswerCoder {
 public:
  // |cache| must outlive the coder; |encode_limit_bytes| is the encoding
  // budget.
  explicit AnswerCoder(EncodedCache& cache, size_t encode_limit_bytes = kDefaultEncodeLimitBytes);
  AnswerCoder(const AnswerCoder&) = delete;
  AnswerCoder& operator=(const AnswerCoder&) = delete;
  ~AnswerCoder();

  // Applies the filter to |answer| (collected, or ending with a file), the
  // answer to |request|.  On a failure to read or encode the text, or
  // when the text does not fit the encoding budget, the answer stays as it
  // is.  Gives back the answer's |text_hold|.
  void Apply(const ParsedRequest& request, HostAnswer* answer) const;

  // The bytes of text being encoded or collected now.
  size_t encoding_bytes() const { return encoding_.used(); }

  // True when an answer of |status| and |headers| would be encoded and
  // kept: a streamed one is then collected for Apply.
  bool WouldKeep(const ParsedRequest& request, int status, const HeaderFields& headers) const;

  // A hold in the encoding budget, for a text collected to be encoded.
  BudgetHold HoldForText() const { return BudgetHold(&encoding_); }

  // The strong forms kept since the coder began.
  size_t strong_forms_kept() const { return strong_kept_.load(std::memory_order_relaxed); }
  // No text waits for its strong form or is being encoded in it.
  bool strong_forms_idle() const { return background_->idle(); }

 private:
  struct StrongJob;

  // Queues the strong form of |answer|'s text, whose fast form |key| holds;
  // false when it is not queued.
  bool QueueStrongForm(const EncodedCache::Key& key, size_t text_bytes, const HostAnswer& answer) const;
  // On the background thread; |stop| is its queue's.
  void MakeStrongForm(StrongJob& job, const std::atomic<bool>& stop) const;

  EncodedCache& cache_;
  mutable BodyBudget encoding_;  // the bytes of text being encoded or collected
  mutable BodyBudget strong_share_;  // the part of encoding_ that texts for strong forms hold
  mutable std::atomic<size_t> strong_kept_{0};
  // Last, so that it stops before what its jobs use goes.
  std::unique_ptr<BackgroundQueue> background_;
};

// Adds "Accept-Encoding" to the answer's Vary (one field for the list).
void AddVaryAcceptEncoding(HeaderFields* headers);

// Stands between the plug-in's streamed answer and the client's stream:
// collects an answer that the coder would keep (up to
// kMaxEncodedTextBytes and within the coder's encoding budget, past which
// it goes on as it is), gzips one that it
// would encode but not keep, and passes any other on, each with the
// filter's Vary.  Finish() ends a gzipped answer once the plug-in has
// returned.  On the plug-in's worker, one call at a time, as AnswerStream
// says.
class StreamCoder : public AnswerStream {
 public:
  // |coder|, |request| and |out| must outlive the stream.
  StreamCoder(const AnswerCoder& coder, const ParsedRequest& request, AnswerStream& out)
      : coder_(coder), request_(request), out_(out), text_hold_(coder.HoldForText()) {}

  bool Begin(int status, HeaderFields headers) override;
  bool Send(std::string_view bytes) override;
  bool SendFile(int descriptor, std::uint64_t offset, std::uint64_t length) override;

  // Sends the end of a gzipped answer; false when it cannot go out.
  bool Finish();

  // The answer was collected whole: its status, head and text.
  bool collected() const { return collecting_; }
  int status() const { return status_; }
  HeaderFields TakeHeaders() { return std::move(headers_); }
  std::string TakeText() { return std::move(text_); }
  // The encoding budget's part of the text collected.
  BudgetHold TakeTextHold() { return std::move(text_hold_); }

 private:
  // Hands what was collected on to |out_| and passes the rest.
  bool PassOn();

  const AnswerCoder& coder_;
  const ParsedRequest& request_;
  AnswerStream& out_;
  bool collecting_ = false;
  std::unique_ptr<GzipStream> gzip_;  // set while a streamed answer is gzipped
  int status_ = 0;
  HeaderFields headers_;
  std::string text_;
  BudgetHold text_hold_;  // text_'s bytes in the coder's encoding budget
};

}  // namespace orvel

#endif  // HOST_HTTP_ANSWER_CODING_H_

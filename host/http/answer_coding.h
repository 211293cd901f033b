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
// A 304 names the form that a 200 would have sent: its tag gets the
// coding's suffix when the request accepts one and the text is known to be
// large enough to be encoded (the request names an encoded tag of it, or a
// form of it is kept).  Thread-safe.
#ifndef HOST_HTTP_ANSWER_CODING_H_
#define HOST_HTTP_ANSWER_CODING_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/http/answer_stream.h"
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

class AnswerCoder {
 public:
  // |cache| must outlive the coder; |encode_limit_bytes| is the encoding
  // budget.
  explicit AnswerCoder(EncodedCache& cache, size_t encode_limit_bytes = kDefaultEncodeLimitBytes)
      : cache_(cache), encoding_(encode_limit_bytes) {}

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

 private:
  EncodedCache& cache_;
  mutable BodyBudget encoding_;  // the bytes of text being encoded or collected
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

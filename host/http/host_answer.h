// What the host answers to one request, as the router builds it and the
// connection sends it, and the reading of header fields by name.  A header
// of its own, so that the filters that change an answer (the compression
// filter) see the answer without the router.
#ifndef HOST_HTTP_HOST_ANSWER_H_
#define HOST_HTTP_HOST_ANSWER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/http/answer_body.h"
#include "host/http/answer_head.h"
#include "host/http/answer_stream.h"
#include "host/http/body_budget.h"
#include "host/http/call_outcome.h"

namespace orvel {

struct HostAnswer {
  int status = 200;
  HeaderFields headers;
  std::string body;
  // When set, the body sent in place of |body|: bytes shared with the
  // encoded forms kept (answer_coding.h).
  std::shared_ptr<const std::string> shared_body;
  bool close = false;  // the connection ends after this answer
  // The head and body went to the AnswerStream while the plug-in wrote
  // them: |streamed_bytes| of body; |headers| and |body| are empty until
  // the stream's owner puts its head and |pieces| in.
  bool streamed = false;
  size_t streamed_bytes = 0;
  AnswerBody pieces;
  // A file of the plug-in that follows |body|, and what follows it.
  std::shared_ptr<const AnswerFile> file;
  std::string tail;
  // The encoding budget's part of a text collected to be encoded
  // (StreamCoder), given back once the coder is done with it.
  BudgetHold text_hold;
  // What the plug-in told of its call (nothing for the host's own answers).
  CallOutcome outcome;

  size_t body_bytes() const {
    if (streamed) return pieces.empty() ? streamed_bytes : static_cast<size_t>(pieces.size());
    if (shared_body) return shared_body->size();
    return body.size() + (file ? static_cast<size_t>(file->length) : 0) + tail.size();
  }

  // The body held in memory: |shared_body| when set, else |body|.
  const std::string& memory_body() const { return shared_body ? *shared_body : body; }
};

// Whether two field names are the same (compared without case).
bool SameFieldName(std::string_view a, std::string_view b);

// The field's value in |headers| (names compared without case), or null.
const std::string* FindHeader(const HeaderFields& headers, std::string_view name);

// The values of every |name| field in |headers|, in their order, joined
// with ", " as one list (a field sent on several lines is one list), or
// nothing when there is none.
std::optional<std::string> JoinedHeader(const HeaderFields& headers, std::string_view name);

}  // namespace orvel

#endif  // HOST_HTTP_HOST_ANSWER_H_

// What a request says about the versions it has seen: the host's server
// variables, read through the request block's GetServerVariable.
//
// Tags and conditional answers (304, 412) are for hosts that ask for them
// alone: a host that answers ORVEL_CONDITIONAL with exactly "1".  Any other
// host (no GetServerVariable, the variable unknown, any other value) gets
// every answer as it was before tags existed, and no header of the request
// is read.
#ifndef COMMON_REQUEST_CONDITIONS_H_
#define COMMON_REQUEST_CONDITIONS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/isapi.h"

namespace rfe {

// The longest condition header that is read: longer ones are no list of a
// catalogue's tags.
inline constexpr std::size_t kMaxConditionBytes = 8 << 10;

enum class VariableRead { kAbsent, kRead, kTooLong };

// Reads the server variable |name| into |value| (without its NUL).  A
// buffer too small (GetServerVariable's FALSE with the size needed in the
// size word, as ISAPI's ERROR_INSUFFICIENT_BUFFER) is met with one of that
// size, up to |max_bytes| bytes of value; a longer value is kTooLong.
// kAbsent when the host has no GetServerVariable or does not know |name|.
VariableRead ReadServerVariable(EXTENSION_CONTROL_BLOCK* request, const char* name, std::size_t max_bytes,
                                std::string& value);

// A condition header of the request.
struct ConditionHeader {
  std::optional<std::string> value;  // absent: the request has none
  bool too_long = false;             // longer than kMaxConditionBytes (|value| then absent)
  bool Present() const { return value.has_value() || too_long; }
};

struct RequestConditions {
  bool offered = false;  // the host asks for tags and conditional answers
  ConditionHeader if_match;
  ConditionHeader if_none_match;
};

// Whether the host asks for conditional answers, and when it does, the
// request's If-Match and If-None-Match (HTTP_IF_MATCH, HTTP_IF_NONE_MATCH).
RequestConditions ReadRequestConditions(EXTENSION_CONTROL_BLOCK* request);

enum class ConditionResult {
  kProceed,             // the request is performed
  kNotModified,         // a read: "304 Not Modified"
  kPreconditionFailed,  // "412 Precondition Failed"; nothing is performed
};

// The request's conditions against the catalogue as it is: |current| its
// tag (empty when it has none to name), |exists| whether its file exists
// ("*" names a catalogue whose file exists).  Evaluated in RFC 9110's
// order: If-Match first, which fails unless it names |current| by the
// strong comparison (a malformed or over-long value never holds); then
// If-None-Match, which names |current| by the weak comparison and then
// gives 304 to a |read| (get, HEAD) and 412 to a change (a malformed or
// over-long value is ignored).  kProceed when the host does not ask.
ConditionResult EvaluateConditions(const RequestConditions& conditions, std::string_view current, bool exists,
                                   bool read);

}  // namespace rfe

#endif  // COMMON_REQUEST_CONDITIONS_H_

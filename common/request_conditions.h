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

enum class ConditionHeaders { kIfMatch, kIfNoneMatch };

// Whether the host asks for conditional answers, and when it does, the one
// header |which| (HTTP_IF_MATCH or HTTP_IF_NONE_MATCH).
RequestConditions ReadRequestConditions(EXTENSION_CONTROL_BLOCK* request, ConditionHeaders which);

// Whether the request's If-None-Match names |tag| (weak comparison, "*"
// for an entity that |exists|): the answer is then "304 Not Modified".  A
// malformed or over-long value is ignored.
bool IfNoneMatchHolds(const RequestConditions& conditions, std::string_view tag, bool exists);

}  // namespace rfe

#endif  // COMMON_REQUEST_CONDITIONS_H_

#include "common/request_conditions.h"

#include <cstring>
#include <vector>

#include "common/entity_tag.h"

namespace rfe {

namespace {

// Values up to this size are read without an allocation of their own.
constexpr DWORD kFirstBufferBytes = 256;

// The value in |buffer|, which the host filled with |size| bytes (its NUL
// among them).
std::string ValueIn(const char* buffer, DWORD size) { return std::string(buffer, strnlen(buffer, size)); }

}  // namespace

VariableRead ReadServerVariable(EXTENSION_CONTROL_BLOCK* request, const char* name, std::size_t max_bytes,
                                std::string& value) {
  if (request->GetServerVariable == nullptr) return VariableRead::kAbsent;
  char first[kFirstBufferBytes];
  DWORD size = sizeof first;
  if (request->GetServerVariable(request->ConnID, const_cast<char*>(name), first, &size)) {
    value = ValueIn(first, size < sizeof first ? size : sizeof first);
    return value.size() > max_bytes ? VariableRead::kTooLong : VariableRead::kRead;
  }
  // The host names the size it needs when the buffer was too small; any
  // other failure leaves it as it was or smaller.
  if (size <= sizeof first) return VariableRead::kAbsent;
  if (size - 1 > max_bytes) return VariableRead::kTooLong;
  std::vector<char> buffer(size);
  DWORD second = size;
  if (!request->GetServerVariable(request->ConnID, const_cast<char*>(name), buffer.data(), &second)) {
    // The value grew in between: it is taken as too long rather than read again.
    return second > size ? VariableRead::kTooLong : VariableRead::kAbsent;
  }
  value = ValueIn(buffer.data(), second < size ? second : size);
  return value.size() > max_bytes ? VariableRead::kTooLong : VariableRead::kRead;
}

namespace {

void ReadHeader(EXTENSION_CONTROL_BLOCK* request, const char* name, ConditionHeader& header) {
  std::string value;
  switch (ReadServerVariable(request, name, kMaxConditionBytes, value)) {
    case VariableRead::kRead:
      header.value = std::move(value);
      break;
    case VariableRead::kTooLong:
      header.too_long = true;
      break;
    case VariableRead::kAbsent:
      break;
  }
}

}  // namespace

RequestConditions ReadRequestConditions(EXTENSION_CONTROL_BLOCK* request) {
  RequestConditions conditions;
  std::string answer;
  conditions.offered = ReadServerVariable(request, "ORVEL_CONDITIONAL", 1, answer) == VariableRead::kRead &&
                       answer == "1";
  if (!conditions.offered) return conditions;
  ReadHeader(request, "HTTP_IF_MATCH", conditions.if_match);
  ReadHeader(request, "HTTP_IF_NONE_MATCH", conditions.if_none_match);
  return conditions;
}

ConditionResult EvaluateConditions(const RequestConditions& conditions, std::string_view current, bool exists,
                                   bool read) {
  if (!conditions.offered) return ConditionResult::kProceed;
  if (conditions.if_match.Present()) {
    const std::optional<std::string>& list = conditions.if_match.value;
    if (!list || MatchTagList(*list, current, exists, TagComparison::kStrong) != TagListMatch::kMatch) {
      return ConditionResult::kPreconditionFailed;
    }
  }
  const std::optional<std::string>& none = conditions.if_none_match.value;
  if (none && MatchTagList(*none, current, exists, TagComparison::kWeak) == TagListMatch::kMatch) {
    return read ? ConditionResult::kNotModified : ConditionResult::kPreconditionFailed;
  }
  return ConditionResult::kProceed;
}

}  // namespace rfe

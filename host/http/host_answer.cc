/*
 * Finds header fields by a linear scan that ignores case; FindHeader stops at the first match and
 * returns a pointer into |headers|, while JoinedHeader reads on.
 */
#include "host/http/host_answer.h"

#include <strings.h>

namespace orvel {

bool SameFieldName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

const std::string* FindHeader(const HeaderFields& headers, std::string_view name) {
  for (const auto& [field, value] : headers) {
    if (SameFieldName(field, name)) return &value;
  }
  return nullptr;
}

std::optional<std::string> JoinedHeader(const HeaderFields& headers, std::string_view name) {
  std::optional<std::string> joined;
  for (const auto& [field, value] : headers) {
    if (!SameFieldName(field, name)) continue;
    // Unset means no field seen yet, so an empty first value still takes its place in the list.
    if (!joined) {
      joined = value;
    } else {
      joined->append(", ").append(value);
    }
  }
  return joined;
}

}  // namespace orvel

/*
 * Looks a variable up by name for one request: the fixed names are tried first, then a name
 * starting with HTTP_ is matched against the request's headers. Every comparison folds ASCII case,
 * and an empty optional means there is no value to offer.
 */
#include "host/bridge/server_variables.h"

namespace orvel {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

bool SameUpper(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// True when header |name| is offered as HTTP_|variable_rest|.
bool HeaderIsVariable(std::string_view name, std::string_view variable_rest) {
  if (name.size() != variable_rest.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_') return false;
    // If-Match fits the rest IF_MATCH: the dash maps to an underscore, letters to upper case.
    const char mapped = c == '-' ? '_' : Upper(c);
    if (mapped != Upper(variable_rest[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ServerVariable(std::string_view name, std::string_view method,
                                          const HeaderFields& headers, const ClientIdentity* client) {
  if (SameUpper(name, "ORVEL_CONDITIONAL")) return std::string("1");
  if (SameUpper(name, "ORVEL_OUTCOME")) return std::string("1");
  if (SameUpper(name, "REQUEST_METHOD")) return std::string(method);
  if (SameUpper(name, "REMOTE_ADDR")) {
    if (client == nullptr || client->address.empty()) return std::nullopt;
    return client->address;
  }
  if (SameUpper(name, "REMOTE_USER")) {
    if (client == nullptr) return std::nullopt;
    // Unlike an empty address, an empty user is returned as a value.
    return client->user;
  }
  constexpr std::string_view kHttp = "HTTP_";
  // The bare prefix HTTP_ is refused too, since no header name would be left to match.
  if (name.size() <= kHttp.size() || !SameUpper(name.substr(0, kHttp.size()), kHttp)) return std::nullopt;
  const std::string_view rest = name.substr(kHttp.size());
  // Stays unset until a header matches, so a header with an empty value differs from an absent
  // one.
  std::optional<std::string> value;
  for (const auto& [field, field_value] : headers) {
    if (!HeaderIsVariable(field, rest)) continue;
    if (value) {
      value->append(", ").append(field_value);
    } else {
      value = field_value;
    }
  }
  return value;
}

}  // namespace orvel

/*
 * Turns the --allow-origin list into a policy and answers, for a request's origin, which header
 * value to send back and whether a change is allowed. Parse fills a local policy and hands it over
 * on success alone, so after a failure the caller's policy is as it was. The queries compare
 * origins byte for byte with the stored entries.
 */
#include "host/http/origin_policy.h"

#include <algorithm>

namespace orvel {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "scheme://host[:port]" with no path, and only characters that a header
// value may carry as they are.
bool IsOrigin(std::string_view text) {
  const size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0 || scheme_end + 3 == text.size()) return false;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == ',') return false;
  }
  return text.find('/', scheme_end + 3) == std::string_view::npos;
}

}  // namespace

bool OriginPolicy::Parse(std::string_view list, OriginPolicy* policy, std::string* error) {
  OriginPolicy parsed;
  list = Trim(list);
  // any_ starts true, so "*" adds just the right to change. Beside other entries "*" has no "://"
  // and fails the list.
  if (list == "*") {
    parsed.any_changes_ = true;
    *policy = parsed;
    return true;
  }
  parsed.any_ = false;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view entry = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    // A doubled or trailing comma is no error; a list of commas alone fails below.
    if (entry.empty()) continue;
    if (!IsOrigin(entry)) {
      *error = "--allow-origin: \"" + std::string(entry) + "\" is not an origin like http://host:port";
      return false;
    }
    parsed.origins_.emplace_back(entry);
  }
  if (parsed.origins_.empty()) {
    *error = "--allow-origin: the list names no origin";
    return false;
  }
  *policy = std::move(parsed);
  return true;
}

std::string OriginPolicy::AllowedOrigin(std::string_view origin) const {
  if (any_) return "*";
  if (origin.empty()) return "";
  return Listed(origin) ? std::string(origin) : "";
}

std::string OriginPolicy::ListedOrigin(std::string_view origin) const {
  return !origin.empty() && Listed(origin) ? std::string(origin) : "";
}

// Under "*" a request without an Origin may change too; under a list it may not.
bool OriginPolicy::MayChange(std::string_view origin) const { return any_changes_ || (!origin.empty() && Listed(origin)); }

bool OriginPolicy::Listed(std::string_view origin) const {
  return std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

}  // namespace orvel

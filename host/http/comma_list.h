// The entries of a comma-separated list, as options and header fields
// write them ("a, b,c"): blanks and tabs around each trimmed, empty entries
// left out.
#ifndef HOST_HTTP_COMMA_LIST_H_
#define HOST_HTTP_COMMA_LIST_H_

#include <string_view>
#include <vector>

namespace orvel {

inline std::vector<std::string_view> CommaList(std::string_view list) {
  std::vector<std::string_view> entries;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (!entry.empty()) entries.push_back(entry);
  }
  return entries;
}

}  // namespace orvel

#endif  // HOST_HTTP_COMMA_LIST_H_

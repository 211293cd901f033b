/*
 * Reads a status text and a header block through views of the caller's bytes, copying only the
 * names and values it keeps, with no state shared between calls.
 */
#include "host/http/answer_head.h"

#include <cstring>

namespace orvel {
namespace {

bool IsTokenChar(char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // strchr also finds the terminating null, so '\0' is ruled out first or it would pass as a token
  // character.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

int ParseStatusCode(std::string_view status_text) {
  status_text = TrimBlanks(status_text);
  if (status_text.size() < 3) return 0;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    const char c = status_text[i];
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  // "200 OK" gives 200, but "2000" gives 0 because a blank must follow the third digit.
  if (status_text.size() > 3 && status_text[3] != ' ' && status_text[3] != '\t') return 0;
  return code >= 100 && code <= 599 ? code : 0;
}

HeaderFields ParseHeaderBlock(std::string_view block) {
  HeaderFields fields;
  while (!block.empty()) {
    const size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    // Advances before the line is judged, so that a skipped line cannot loop forever.
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    const std::string_view name = line.substr(0, colon);
    bool token = true;
    for (char c : name) token = token && IsTokenChar(c);
    // Names are not trimmed: "Vary : a" is dropped for its blank.
    if (!token) continue;
    fields.emplace_back(std::string(name), std::string(TrimBlanks(line.substr(colon + 1))));
  }
  return fields;
}

}  // namespace orvel

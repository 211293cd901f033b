#include "host/http/entity_tags.h"

#include <vector>

namespace orvel {
namespace {

// The fast forms' suffixes and the strong forms'.
constexpr std::string_view kSuffixes[] = {"-gz", "-br", "-gz9", "-br9"};

bool IsTagChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u == 0x21 || (u >= 0x23 && u <= 0x7e) || u >= 0x80;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One element of a list: where its opaque part lies in the list.
struct TagSpan {
  size_t opaque_begin;  // after the opening quote
  size_t opaque_end;    // at the closing quote
};

struct TagList {
  bool star = false;  // the list is "*"
  std::vector<TagSpan> tags;
};

// The tags of |list| in order, or nothing when it does not follow the
// grammar.
std::optional<TagList> ReadList(std::string_view list) {
  TagList read;
  std::vector<TagSpan>& tags = read.tags;
  size_t at = 0;
  auto skip_blanks = [&] {
    while (at < list.size() && IsBlank(list[at])) ++at;
  };
  skip_blanks();
  if (at < list.size() && list[at] == '*') {
    ++at;
    skip_blanks();
    if (at != list.size()) return std::nullopt;
    read.star = true;
    return read;
  }
  bool want_tag = true;
  while (true) {
    skip_blanks();
    if (at == list.size()) break;
    if (list[at] == ',') {
      ++at;
      want_tag = true;
      continue;
    }
    if (!want_tag) return std::nullopt;
    if (list.substr(at, 2) == "W/") at += 2;
    if (at >= list.size() || list[at] != '"') return std::nullopt;
    const size_t begin = ++at;
    while (at < list.size() && IsTagChar(list[at])) ++at;
    if (at >= list.size() || list[at] != '"') return std::nullopt;
    tags.push_back({begin, at});
    ++at;
    want_tag = false;
  }
  return read;
}

// |opaque| without the one coding suffix at its end.  The host issues one
// suffix on a text's tag, never two, so an opaque part that still ends in
// one once its last is taken off ("abc-gz-gz", "abc-br-gz", "abc-gz-gz9")
// names no tag the host made and is left as it is, to match nothing.
std::string_view EndSuffix(std::string_view opaque) {
  for (std::string_view suffix : kSuffixes) {
    if (opaque.size() > suffix.size() && opaque.substr(opaque.size() - suffix.size()) == suffix) return suffix;
  }
  return {};
}

std::string_view WithoutSuffix(std::string_view opaque) {
  const std::string_view suffix = EndSuffix(opaque);
  if (suffix.empty()) return opaque;
  const std::string_view rest = opaque.substr(0, opaque.size() - suffix.size());
  return EndSuffix(rest).empty() ? rest : opaque;
}

std::string_view OpaqueOf(std::string_view tag) {
  if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
  if (tag.size() < 2) return {};
  return tag.substr(1, tag.size() - 2);
}

}  // namespace

bool IsStrongTag(std::string_view tag) {
  if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return false;
  for (char c : tag.substr(1, tag.size() - 2)) {
    if (!IsTagChar(c)) return false;
  }
  return true;
}

std::string TagWithSuffix(std::string_view strong_tag, std::string_view suffix) {
  std::string tag(strong_tag.substr(0, strong_tag.size() - 1));
  tag.append(suffix).push_back('"');
  return tag;
}

std::optional<std::string> WithoutCodingSuffixes(std::string_view list) {
  const std::optional<TagList> read = ReadList(list);
  if (!read) return std::nullopt;
  std::string out;
  size_t copied = 0;
  bool changed = false;
  for (const TagSpan& tag : read->tags) {
    const std::string_view opaque = list.substr(tag.opaque_begin, tag.opaque_end - tag.opaque_begin);
    const std::string_view kept = WithoutSuffix(opaque);
    if (kept.size() == opaque.size()) continue;
    out.append(list.substr(copied, tag.opaque_begin - copied)).append(kept);
    copied = tag.opaque_end;
    changed = true;
  }
  if (!changed) return std::nullopt;
  out.append(list.substr(copied));
  return out;
}

bool ListNamesTag(std::string_view list, std::string_view tag) {
  const std::optional<TagList> read = ReadList(list);
  if (!read) return false;
  const std::string_view wanted = OpaqueOf(tag);
  for (const TagSpan& span : read->tags) {
    if (list.substr(span.opaque_begin, span.opaque_end - span.opaque_begin) == wanted) return true;
  }
  return false;
}

bool NoneMatchNamesAnyForm(std::string_view list, std::string_view tag) {
  const std::optional<TagList> read = ReadList(list);
  if (!read) return false;
  if (read->star) return true;
  const std::string_view wanted = OpaqueOf(tag);
  for (const TagSpan& span : read->tags) {
    if (WithoutSuffix(list.substr(span.opaque_begin, span.opaque_end - span.opaque_begin)) == wanted) return true;
  }
  return false;
}

}  // namespace orvel

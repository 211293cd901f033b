#include "common/entity_tag.h"

#include <xxhash.h>

#include <array>

namespace rfe {

namespace {

// The suffixes of the host's encoded forms: none, the fast forms', the
// strong forms'.
constexpr std::array<std::string_view, 5> kFormSuffixes = {"", "-gz", "-br", "-gz9", "-br9"};

bool IsOws(char c) { return c == ' ' || c == '\t'; }

// etagc: %x21 / %x23-7E / obs-text.
bool IsTagCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == 0x21 || (byte >= 0x23 && byte != 0x7f);
}

// Reads one entity tag at |at|: its weakness and its opaque text with the
// quotes.  False when none stands there.
bool ReadTag(std::string_view list, std::size_t& at, bool& weak, std::string_view& opaque) {
  weak = list.substr(at, 2) == "W/";
  std::size_t begin = weak ? at + 2 : at;
  if (begin >= list.size() || list[begin] != '"') return false;
  std::size_t end = begin + 1;
  while (end < list.size() && IsTagCharacter(list[end])) ++end;
  if (end >= list.size() || list[end] != '"') return false;
  opaque = list.substr(begin, end + 1 - begin);
  at = end + 1;
  return true;
}

// Does |opaque| (with quotes) name a form of |current| (with quotes)?
bool NamesFormOf(std::string_view opaque, std::string_view current) {
  if (current.size() < 2) return false;
  const std::string_view bare = current.substr(1, current.size() - 2);
  if (opaque.size() < bare.size() + 2 || opaque.substr(1, bare.size()) != bare) return false;
  return IsFormSuffix(opaque.substr(1 + bare.size(), opaque.size() - bare.size() - 2));
}

}  // namespace

bool IsFormSuffix(std::string_view suffix) {
  for (const std::string_view form : kFormSuffixes) {
    if (suffix == form) return true;
  }
  return false;
}

std::string EntityTagOf(std::string_view body) {
  static constexpr char kHex[] = "0123456789abcdef";
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(body.data(), body.size()));
  std::string tag = "\"";
  for (const unsigned char byte : canonical.digest) {
    tag += kHex[byte >> 4];
    tag += kHex[byte & 0xf];
  }
  tag += '"';
  return tag;
}

TagListMatch MatchTagList(std::string_view list, std::string_view current, bool exists, TagComparison comparison) {
  std::size_t begin = 0, end = list.size();
  while (begin < end && IsOws(list[begin])) ++begin;
  while (end > begin && IsOws(list[end - 1])) --end;
  list = list.substr(begin, end - begin);
  if (list == "*") return exists ? TagListMatch::kMatch : TagListMatch::kNoMatch;

  bool matched = false, any = false;
  std::size_t at = 0;
  while (at <= list.size()) {
    while (at < list.size() && IsOws(list[at])) ++at;
    if (at < list.size() && list[at] != ',') {
      bool weak = false;
      std::string_view opaque;
      if (!ReadTag(list, at, weak, opaque)) return TagListMatch::kMalformed;
      any = true;
      if ((comparison == TagComparison::kWeak || !weak) && NamesFormOf(opaque, current)) matched = true;
      while (at < list.size() && IsOws(list[at])) ++at;
    }
    if (at == list.size()) break;
    if (list[at] != ',') return TagListMatch::kMalformed;
    ++at;
  }
  // A value of commas and blanks alone names nothing: it is no list.
  if (!any) return TagListMatch::kMalformed;
  return matched ? TagListMatch::kMatch : TagListMatch::kNoMatch;
}

}  // namespace rfe

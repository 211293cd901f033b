// Entity tags of answers, and the If-Match and If-None-Match lists that
// name them.
//
// A tag names the bytes of one answer body: XXH3-128 of them, written as a
// quoted text of 32 lower-case hexadecimal digits ("\"<hex>\"").  The same
// bytes give the same tag in every process on every machine.  The host
// sends an encoded form of a tagged answer under a tag of its own, the
// body's tag with a suffix for the form ("\"<hex>-gz\"", "\"<hex>-br\""
// for the fast forms, "\"<hex>-gz9\"", "\"<hex>-br9\"" for the strong
// ones); a request that names any of these names the same version, so a
// list matches the current tag when it names one of its forms.
#ifndef COMMON_ENTITY_TAG_H_
#define COMMON_ENTITY_TAG_H_

#include <string>
#include <string_view>

namespace rfe {

// The tag of |body|, with its quotes.
std::string EntityTagOf(std::string_view body);

// True when |suffix| is one that the host's forms add to a tag, or empty.
bool IsFormSuffix(std::string_view suffix);

// How a list's tags are compared with the current one: strongly (a weak
// tag "W/..." never matches; If-Match) or weakly (the opaque texts alone;
// If-None-Match).
enum class TagComparison { kStrong, kWeak };

enum class TagListMatch {
  kMatch,      // "*" for an existing entity, or a tag naming a form of |current|
  kNoMatch,    // a well-formed list that names no form of |current|
  kMalformed,  // not a list of entity tags, nor "*"
};

// Matches the field value |list| (RFC 9110: "*" or a comma-separated list
// of entity tags, empty elements and white space around them allowed)
// against |current|, a tag as EntityTagOf writes it, or empty when there
// is no entity.  |exists|: the entity exists ("*" matches it).
TagListMatch MatchTagList(std::string_view list, std::string_view current, bool exists, TagComparison comparison);

}  // namespace rfe

#endif  // COMMON_ENTITY_TAG_H_

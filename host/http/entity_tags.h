// Entity tags as the host sees them on their way to and from the plug-in.
//
// An answer that the host encodes carries its own strong tag: the tag of
// the answer's text with the suffix of its form inside the quotes
// ("<hex>" -> "<hex>-gz", or "<hex>-gz9" for the strong form).  A conditional request that names any tag of
// the current version must match it, so before the plug-in reads
// If-Match or If-None-Match the host takes those suffixes off every tag of
// the list: the plug-in compares the tags of the texts it knows.
//
// A list is read by the field's grammar ("*", or entity-tags separated by
// commas, each optionally "W/" and a quoted string of etagc); a value
// that does not follow it is left as it came, for the plug-in to judge.
#ifndef HOST_HTTP_ENTITY_TAGS_H_
#define HOST_HTTP_ENTITY_TAGS_H_

#include <optional>
#include <string>
#include <string_view>

namespace orvel {

// A quoted tag without "W/".
bool IsStrongTag(std::string_view tag);

// |strong_tag| with |suffix| before its closing quote.
std::string TagWithSuffix(std::string_view strong_tag, std::string_view suffix);

// |list| with a form's suffix ("-gz", "-br", "-gz9", "-br9") taken off the
// end of each tag's opaque part, or nothing when no tag has one or the list
// does not follow the grammar.  A tag with two suffixes ("<hex>-br-gz",
// "<hex>-gz-gz9") was never issued and stays as it is, so that it names no
// version.
std::optional<std::string> WithoutCodingSuffixes(std::string_view list);

// True when well-formed |list| names |tag| by the weak comparison (the
// opaque parts are equal, "W/" aside).
bool ListNamesTag(std::string_view list, std::string_view tag);

// True when |list| (an If-None-Match) is "*" or names |tag| or one of its
// encoded forms by the weak comparison.
bool NoneMatchNamesAnyForm(std::string_view list, std::string_view tag);

}  // namespace orvel

#endif  // HOST_HTTP_ENTITY_TAGS_H_

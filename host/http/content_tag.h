// The strong tag of a text the host serves itself (the page's files):
// "<32 lower-case hex>" of its XXH3-128, the form of the plug-in's tags,
// so that every server gives the same file the same tag.
#ifndef HOST_HTTP_CONTENT_TAG_H_
#define HOST_HTTP_CONTENT_TAG_H_

#include <string>
#include <string_view>

namespace orvel {

std::string ContentTag(std::string_view bytes);

}  // namespace orvel

#endif  // HOST_HTTP_CONTENT_TAG_H_

/*
 * The digest goes through XXH's canonical (big-endian) form before it is spelt in hex, so machines
 * of either byte order give equal texts the same quoted tag.
 */
#include "host/http/content_tag.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace orvel {

std::string ContentTag(std::string_view bytes) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.data(), bytes.size()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  for (unsigned char byte : canonical.digest) {
    tag.push_back(kHex[byte >> 4]);
    tag.push_back(kHex[byte & 15]);
  }
  tag.push_back('"');
  return tag;
}

}  // namespace orvel

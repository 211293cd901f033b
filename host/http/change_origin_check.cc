/*
 * Tells requests that a browser sent for another site's page from the rest, and refuses such a
 * request when its path may change a catalogue and the policy does not admit its origin. The path
 * is looked at last, and nothing is kept between calls.
 */
#include "host/http/change_origin_check.h"

#include <strings.h>

#include <string>
#include <string_view>

#include "platform/delivery_path.h"

namespace orvel {
namespace {

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The Origin of a page of this server: "http://" and the Host it was
// reached by (origins and host names compare without case).
bool IsOwnOrigin(const ParsedRequest& request) {
  constexpr std::string_view kScheme = "http://";
  const std::string_view origin = request.origin;
  return !request.host.empty() && origin.size() == kScheme.size() + request.host.size() &&
         SameText(origin.substr(0, kScheme.size()), kScheme) &&
         SameText(origin.substr(kScheme.size()), request.host);
}

}  // namespace

bool FromAnotherPage(const ParsedRequest& request) {
  const std::string_view site = request.sec_fetch_site;
  if (!site.empty()) return !SameText(site, "same-origin") && !SameText(site, "none");
  return !request.origin.empty() && !IsOwnOrigin(request);
}

bool ChangeRefused(const ParsedRequest& request, const OriginPolicy& origins) {
  if (!FromAnotherPage(request) || origins.MayChange(request.origin)) return false;
  return rfe::MayChangeCatalogue(request.plugin_path());
}

bool NeedsServerName(const ParsedRequest& request) {
  const std::string_view path = request.plugin_path();
  return rfe::MayChangeCatalogue(path) || rfe::ReadsHistory(path);
}

}  // namespace orvel

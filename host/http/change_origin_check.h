// Which requests that may change a catalogue a browser sent for a page of
// another site, and which of those the host refuses before the plug-in.
//
// A browser marks every request with Sec-Fetch-Site: "same-origin" from a
// page of the address it is sent to, "none" from the user (the address
// bar, a bookmark), "same-site" or "cross-site" from another page (even an
// image or a form, which carry no Origin).  When it is there it decides:
// same-origin and none are this server's own page, wherever that page was
// served from (behind a proxy that sends its upstream address, a listed
// name, or HTTPS); any other value is another page's.  Without it (older
// browsers) a fetch or form post carries its page's Origin, and the
// server's own origin is "http://" and the request's Host.  Clients that
// are not browsers send neither field and are never refused; reads are
// never refused.  Which Host values are this server's own is decided
// before (server_names.h): a request that needs one of them
// (NeedsServerName) is answered 421 under any other.  Which paths may change a catalogue is decided by the plug-in's
// own split (platform/delivery_path.h), so host and plug-in read a path
// the same way.
#ifndef HOST_HTTP_CHANGE_ORIGIN_CHECK_H_
#define HOST_HTTP_CHANGE_ORIGIN_CHECK_H_

#include "host/http/origin_policy.h"
#include "host/http/request_parser.h"

namespace orvel {

// True when a browser marks |request| as sent by a page that is not the
// server's own.
bool FromAnotherPage(const ParsedRequest& request);

// True when |request| is from another page, runs a command that may change
// a catalogue and its origin may not change catalogues under |origins|.
bool ChangeRefused(const ParsedRequest& request, const OriginPolicy& origins);

// True when |request| may change a catalogue or reads regions/history: it
// is served only under this server's names.
bool NeedsServerName(const ParsedRequest& request);

}  // namespace orvel

#endif  // HOST_HTTP_CHANGE_ORIGIN_CHECK_H_

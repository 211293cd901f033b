// Which requests that may change a catalogue a browser sent for a page of
// another site, and which of those the host refuses before the plug-in.
//
// A browser marks a request from another page with "Sec-Fetch-Site:
// cross-site" or "same-site" (even an image or a form, which carry no
// Origin), and a fetch or form post with its page's Origin.  The server's
// own origin is "http://" and the request's Host.  Clients that are not
// browsers send neither field and are never refused; reads are never
// refused.  Which paths may change a catalogue is decided by the plug-in's
// own split (platform/delivery_path.h), so host and plug-in read a path
// the same way.
#ifndef HOST_CHANGE_ORIGIN_CHECK_H_
#define HOST_CHANGE_ORIGIN_CHECK_H_

#include "host/origin_policy.h"
#include "host/request_parser.h"

namespace orvel {

// True when a browser marks |request| as sent by a page that is not the
// server's own.
bool FromAnotherPage(const ParsedRequest& request);

// True when |request| is from another page, runs a command that may change
// a catalogue and its origin may not change catalogues under |origins|.
bool ChangeRefused(const ParsedRequest& request, const OriginPolicy& origins);

}  // namespace orvel

#endif  // HOST_CHANGE_ORIGIN_CHECK_H_

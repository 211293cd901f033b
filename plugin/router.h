// RouteRequest: decides whether a request is the plug-in's and which command
// family serves it, by the split of platform/delivery_path.h that the host
// also reads.  Paths under "/cmd.ovx/delivery/" or "/orvel.ovx/delivery/"
// (anywhere in the path, ASCII case ignored, "\\" read as "/", "%20" as a
// blank) continue with "/regions" or "/projfiles"; anything else under a
// prefix gets the host's 400 page.  False (nothing sent) for a request
// without a path or a prefix.
#ifndef PLUGIN_ROUTER_H_
#define PLUGIN_ROUTER_H_

#include "platform/isapi.h"
#include "platform/orvelfc/ovstring.h"

namespace rfe {

bool RouteRequest(EXTENSION_CONTROL_BLOCK* request, int* position);

}  // namespace rfe

#endif  // PLUGIN_ROUTER_H_

// DispatchRegionsCommand: the command word after "/regions" picks one of
// get, add, del, mod and setfiles (ASCII case ignored); any other word gets
// the host's 400 page.  |rest| and |query| are UTF-8 as the router cut them.
#ifndef REGIONS_REGIONS_DISPATCH_H_
#define REGIONS_REGIONS_DISPATCH_H_

#include "platform/isapi.h"
#include "platform/orvelfc/ovstring.h"

namespace rfe {

bool DispatchRegionsCommand(EXTENSION_CONTROL_BLOCK* request, COVString rest, const char* query, int* position);

}  // namespace rfe

#endif  // REGIONS_REGIONS_DISPATCH_H_

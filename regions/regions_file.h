// The catalogue file of one project: {"regions":[...],"nextId":N}.
#ifndef REGIONS_REGIONS_FILE_H_
#define REGIONS_REGIONS_FILE_H_

#include "platform/isapi.h"
#include "platform/orvelfc/json.h"
#include "platform/orvelfc/ovstring.h"

namespace rfe {

// Writes the empty catalogue {"regions":[],"nextId":1} to |path| under the
// write lock, unless a file appeared there meanwhile (another request
// created it first; its content is kept).  False when the lock timed out or
// the save failed; both are logged.
bool CreateEmptyRegionsJson(COVString path);

// The empty catalogue, {"regions":[],"nextId":1}: what a new file holds and
// what get answers for a project without one.
CMyJsonObj MakeEmptyCatalogue();

// Answers the empty catalogue.
void SendEmptyCatalogueResponse(EXTENSION_CONTROL_BLOCK* request);

}  // namespace rfe

#endif  // REGIONS_REGIONS_FILE_H_

// The catalogue file of one project: {"regions":[...],"nextId":N}.
#ifndef REGIONS_REGIONS_FILE_H_
#define REGIONS_REGIONS_FILE_H_

#include <string>
#include <string_view>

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

// The tag of the empty catalogue's answer, the tag of a project without a
// file.
const std::string& EmptyCatalogueTag();

// Answers the empty catalogue, with the ETag |tag| unless it is empty.
void SendEmptyCatalogueResponse(EXTENSION_CONTROL_BLOCK* request, std::string_view tag = {});

}  // namespace rfe

#endif  // REGIONS_REGIONS_FILE_H_

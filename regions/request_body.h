// The JSON body of a changing region command.
#ifndef REGIONS_REQUEST_BODY_H_
#define REGIONS_REQUEST_BODY_H_

#include "platform/isapi.h"
#include "platform/orvelfc/ovstring.h"

// Fetches the request body from the host, converts it from UTF-8 to the code
// page into |text| and releases the host's buffer.  False when there is no body.
bool ReadRequestBody(EXTENSION_CONTROL_BLOCK* request, COVString& text);

// Logs "postData" and the body text, one line each.
void LogRequestBody(const COVString& text);

#endif  // REGIONS_REQUEST_BODY_H_

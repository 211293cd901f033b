// The JSON body of a changing region command.
#ifndef REGIONS_REQUEST_BODY_H_
#define REGIONS_REQUEST_BODY_H_

#include "platform/isapi.h"
#include "platform/orvelfc/json.h"
#include "platform/orvelfc/ovstring.h"

// A request body as the command holds it.
struct RequestBodyText {
  COVString text;     // converted from UTF-8 to the code page
  bool utf8 = false;  // the body as sent was well-formed UTF-8
};

// Fetches the request body from the host, converts it from UTF-8 to the code
// page into |body| and releases the host's buffer.  False when there is no body.
bool ReadRequestBody(EXTENSION_CONTROL_BLOCK* request, RequestBodyText& body);

// Parses |body| into |document|.  A body that was not well-formed UTF-8 is
// refused as one that does not parse: its text had bytes replaced on the way
// to the code page, and what would be stored is not what the client sent.
// False (|document| left empty) then, or unless it is a JSON object within
// the levels a request may hold.
bool ParseRequestBody(const RequestBodyText& body, CMyJsonObj& document);

// Logs "postData" and the body text, one line each.
void LogRequestBody(const COVString& text);

#endif  // REGIONS_REQUEST_BODY_H_

// The answers that the plug-in writes itself: "200 OK", the fixed JSON
// header block, a JSON document as UTF-8, then the request is finished.
#ifndef COMMON_RESPONSE_H_
#define COMMON_RESPONSE_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/isapi.h"
#include "platform/orvelfc/json.h"
#include "platform/orvelfc/ovstring.h"

namespace rfe {

// The header block of every JSON answer, byte for byte.
extern const char kJsonResponseHeaders[];

// The header block with an "ETag" line before the empty one, or the block
// alone for an empty |tag|.
std::string JsonHeadersWithTag(std::string_view tag);

// |tag|, where an answer takes one, is the ETag of the body (empty: none).
void SendJsonResponse(EXTENSION_CONTROL_BLOCK* request, const CMyJsonObj* document, std::string_view tag = {});
// The same answer for a document that is already UTF-8 JSON text.
void SendJsonText(EXTENSION_CONTROL_BLOCK* request, const std::string& utf8, std::string_view tag = {});
// The same answer, which the host sends straight from |file| (open, holding
// exactly |utf8|'s bytes) through HSE_REQ_TRANSMIT_FILE; when the host
// refuses it, SendJsonText of |utf8|.
void SendJsonFile(EXTENSION_CONTROL_BLOCK* request, const std::string& utf8, HANDLE file, std::string_view tag = {});
// "304 Not Modified": the header block with |tag| less its Content-Type
// line, no body (a 304 describes no body of its own, so it names no type).
void SendNotModified(EXTENSION_CONTROL_BLOCK* request, std::string_view tag);
// {"Error":{"ErrorCode":1,"DisplayText":message}}; |message| is code page text.
void SendErrorResponse(EXTENSION_CONTROL_BLOCK* request, COVString message);
// The same envelope with "412 Precondition Failed" and the current |tag|.
void SendPreconditionFailed(EXTENSION_CONTROL_BLOCK* request, COVString message, std::string_view tag);
// The host's 400 page, as every unknown route or command gets it.
void SendBadRequest(EXTENSION_CONTROL_BLOCK* request);

// The document as UTF-8 text, or null for a null document.
std::unique_ptr<char[]> MakeUtf8JsonText(const CMyJsonObj* document);
// One synchronous WriteClient of |text| without its NUL.
BOOL WriteResponseText(EXTENSION_CONTROL_BLOCK* request, const char* text);
// Finishes the request with HSE_STATUS_SUCCESS (or HSE_STATUS_ERROR).
BOOL FinishRequest(EXTENSION_CONTROL_BLOCK* request, bool success);
// Sends |status| with |headers| as the header block.
BOOL SendResponseHeader(EXTENSION_CONTROL_BLOCK* request, const char* status, const char* headers);

}  // namespace rfe

#endif  // COMMON_RESPONSE_H_

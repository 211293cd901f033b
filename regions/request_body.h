// The JSON body of a changing region command.
#ifndef REGIONS_REQUEST_BODY_H_
#define REGIONS_REQUEST_BODY_H_

#include <cstddef>

#include "platform/isapi.h"
#include "platform/orvelfc/json.h"

namespace rfe {

enum class BodyRead { kRead, kNoBody, kNotJson };

// How a body that is not JSON is met.
enum class UnparsedBody {
  kRefuse,  // kNotJson, before anything is logged
  kLoad,    // logged, |body| stays empty and the member reads decide
};

// Fetches the request body from the host, converts it from UTF-8 to the
// code page, parses the text into |body|, logs "postData" and the text, one
// line each, and releases the host's buffer.  kNoBody when there is none.
// A body that is not well-formed UTF-8, or holds more levels than a request
// may (ovjson::kRequestLevels), is met as one that is not JSON.  |length|,
// when given, receives the length of the body's text in bytes.
BodyRead ReadChangeBody(EXTENSION_CONTROL_BLOCK* request, UnparsedBody unparsed, CMyJsonObj* body,
                        std::size_t* length = nullptr);

// ReadChangeBody with kRefuse, answering a request without a body with
// the error envelope of |no_body| (UTF-8) and one that is not JSON with
// "调用接口参数错误。".  True when |body| was read; else the request is
// answered.
bool ReadJsonBodyOrAnswer(EXTENSION_CONTROL_BLOCK* request, const char8_t* no_body, CMyJsonObj* body,
                          std::size_t* length = nullptr);

}  // namespace rfe

#endif  // REGIONS_REQUEST_BODY_H_

#include "regions/request_body.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "common/cp_text.h"
#include "common/plugin_log.h"
#include "common/response.h"
#include "common/utf8_to_ansi.h"
#include "platform/host_api.h"
#include "platform/orvelfc/string_utils.h"

namespace rfe {

BodyRead ReadChangeBody(EXTENSION_CONTROL_BLOCK* request, UnparsedBody unparsed, CMyJsonObj* body,
                        std::size_t* length) {
  int size = 0;
  long long size64 = 0;
  const std::unique_ptr<char[]> posted(ovGetPostData(request, &size, &size64));
  if (!posted) return BodyRead::kNoBody;
  // The text ends at its first NUL, as its conversion does.  ASCII reads the
  // same in UTF-8 and in the code page, so a body of ASCII alone (most of
  // them) is parsed and logged from the host's buffer itself: a large body
  // is neither converted nor copied.
  const std::string_view sent(posted.get());
  if (length != nullptr) *length = sent.size();
  const bool ascii =
      std::all_of(sent.begin(), sent.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const bool utf8 = ascii || OVStringUtils::IsValidUtf8(sent);
  COVString converted;
  if (!ascii) converted = CUtf8ToAnsi(posted.get()).Text();
  const char* text = ascii ? posted.get() : converted.GetString();
  // A body that is not well-formed UTF-8 had bytes replaced on its way to
  // the code page, so what would be stored is not what the client sent: it
  // is met as a body that does not parse, and |body| stays empty.
  const bool parsed = utf8 && body->Load(text);
  if (!parsed && unparsed == UnparsedBody::kRefuse) return BodyRead::kNotJson;
  PluginLog("postData");
  PluginLog(text);
  return BodyRead::kRead;
}

bool ReadJsonBodyOrAnswer(EXTENSION_CONTROL_BLOCK* request, const char8_t* no_body, CMyJsonObj* body,
                          std::size_t* length) {
  switch (ReadChangeBody(request, UnparsedBody::kRefuse, body, length)) {
    case BodyRead::kNoBody:
      SendErrorResponse(request, CpText(no_body));
      return false;
    case BodyRead::kNotJson:
      SendErrorResponse(request, CpText(u8"调用接口参数错误。"));
      return false;
    case BodyRead::kRead:
      break;
  }
  return true;
}

}  // namespace rfe

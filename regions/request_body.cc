#include "regions/request_body.h"

#include <memory>

#include "common/plugin_log.h"
#include "common/utf8_to_ansi.h"
#include "platform/host_api.h"
#include "platform/orvelfc/string_utils.h"

namespace rfe {

BodyRead ReadChangeBody(EXTENSION_CONTROL_BLOCK* request, UnparsedBody unparsed, CMyJsonObj* body) {
  COVString text;
  bool utf8 = false;
  {
    int size = 0;
    long long size64 = 0;
    std::unique_ptr<char[]> posted(ovGetPostData(request, &size, &size64));
    if (!posted) return BodyRead::kNoBody;
    // The text ends at its first NUL, as its conversion does.
    utf8 = OVStringUtils::IsValidUtf8(posted.get());
    text = CUtf8ToAnsi(posted.get()).Text();
  }
  // A body that is not well-formed UTF-8 had bytes replaced on its way to
  // the code page, so what would be stored is not what the client sent: it
  // is met as a body that does not parse, and |body| stays empty.
  const bool parsed = utf8 && body->Load(text);
  if (!parsed && unparsed == UnparsedBody::kRefuse) return BodyRead::kNotJson;
  PluginLog("postData");
  PluginLog(text);
  return BodyRead::kRead;
}

}  // namespace rfe

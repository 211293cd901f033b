#include "regions/request_body.h"

#include <memory>

#include "common/plugin_log.h"
#include "common/utf8_to_ansi.h"
#include "platform/host_api.h"

namespace rfe {

BodyRead ReadChangeBody(EXTENSION_CONTROL_BLOCK* request, UnparsedBody unparsed, CMyJsonObj* body) {
  COVString text;
  {
    int size = 0;
    long long size64 = 0;
    std::unique_ptr<char[]> posted(ovGetPostData(request, &size, &size64));
    if (!posted) return BodyRead::kNoBody;
    text = CUtf8ToAnsi(posted.get()).Text();
  }
  if (!body->Load(text) && unparsed == UnparsedBody::kRefuse) return BodyRead::kNotJson;
  PluginLog("postData");
  PluginLog(text);
  return BodyRead::kRead;
}

}  // namespace rfe

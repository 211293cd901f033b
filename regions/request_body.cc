#include "regions/request_body.h"

#include <memory>

#include "common/plugin_log.h"
#include "common/utf8_to_ansi.h"
#include "platform/host_api.h"
#include "platform/orvelfc/string_utils.h"

bool ReadRequestBody(EXTENSION_CONTROL_BLOCK* request, RequestBodyText& body) {
  int size = 0;
  long long size64 = 0;
  std::unique_ptr<char[]> sent(ovGetPostData(request, &size, &size64));
  if (!sent) return false;
  // The text ends at its first NUL, as its conversion does.
  body.utf8 = OVStringUtils::IsValidUtf8(sent.get());
  body.text = CUtf8ToAnsi(sent.get()).Text();
  return true;
}

bool ParseRequestBody(const RequestBodyText& body, CMyJsonObj& document) {
  if (!body.utf8) {
    document = CMyJsonObj();
    return false;
  }
  return document.Load(body.text);
}

void LogRequestBody(const COVString& text) {
  PluginLog("postData");
  PluginLog(text);
}

#include "regions/request_body.h"

#include <memory>

#include "common/plugin_log.h"
#include "common/utf8_to_ansi.h"
#include "platform/host_api.h"

bool ReadRequestBody(EXTENSION_CONTROL_BLOCK* request, COVString& text) {
  int size = 0;
  long long size64 = 0;
  std::unique_ptr<char[]> body(ovGetPostData(request, &size, &size64));
  if (!body) return false;
  text = CUtf8ToAnsi(body.get()).Text();
  return true;
}

void LogRequestBody(const COVString& text) {
  PluginLog("postData");
  PluginLog(text);
}

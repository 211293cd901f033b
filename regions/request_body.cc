#include "regions/request_body.h"

#include <memory>

#include "common/utf8_to_ansi.h"
#include "platform/host_api.h"
#include "plugin/plugin_log.h"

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

bool ReadStringMember(const CMyJsonObj& body, const char* key, COVString& out) {
  CMyJsonValue value;
  if (!body.Value(key, value) || !value.IsStr()) return false;
  out = value.ValueStr();
  return true;
}

bool ReadNumberMember(const CMyJsonObj& body, const char* key, double& out) {
  CMyJsonValue value;
  if (!body.Value(key, value) || !value.IsNumber()) return false;
  out = value.ValueNumber();
  return true;
}

bool ReadObjectMember(const CMyJsonObj& body, const char* key, CMyJsonObj& out) {
  CMyJsonValue value;
  return body.Value(key, value) && value.ValueObj(out);
}

/*
 * Fetches a member by key into a local value and lets that value's kind decide the result; strings
 * and numbers are tested before conversion, while the object read relies on what ValueObj returns.
 */
#include "regions/json_members.h"

namespace rfe {

bool ReadStringMember(const CMyJsonObj& object, const char* key, COVString& out) {
  CMyJsonValue value;
  if (!object.Value(key, value) || !value.IsStr()) return false;
  out = value.ValueStr();
  return true;
}

bool ReadNumberMember(const CMyJsonObj& object, const char* key, double& out) {
  CMyJsonValue value;
  if (!object.Value(key, value) || !value.IsNumber()) return false;
  out = value.ValueNumber();
  return true;
}

bool ReadObjectMember(const CMyJsonObj& object, const char* key, CMyJsonObj& out) {
  CMyJsonValue value;
  return object.Value(key, value) && value.ValueObj(out);
}

}  // namespace rfe

// Member reads of a parsed JSON object: a request body or a stored
// catalogue.  Each is true only when the member exists and is of the kind
// asked for; |out| is set only then.
#ifndef REGIONS_JSON_MEMBERS_H_
#define REGIONS_JSON_MEMBERS_H_

#include "platform/orvelfc/json.h"
#include "platform/orvelfc/ovstring.h"

namespace rfe {

bool ReadStringMember(const CMyJsonObj& object, const char* key, COVString& out);
bool ReadNumberMember(const CMyJsonObj& object, const char* key, double& out);
bool ReadObjectMember(const CMyJsonObj& object, const char* key, CMyJsonObj& out);

}  // namespace rfe

#endif  // REGIONS_JSON_MEMBERS_H_

// mod: replaces attributes of one node with the values that the client
// sends, for the members the node already has; never adds a member, never
// changes "id".
#include <exception>

#include "common/cp_text.h"
#include "common/error_position.h"
#include "common/lock_holders.h"
#include "common/response.h"
#include "platform/orvelfc/json.h"
#include "regions/catalogue_cycle.h"
#include "regions/catalogue_location.h"
#include "regions/catalogue_store.h"
#include "regions/json_members.h"
#include "regions/region_reference.h"
#include "regions/regions_commands.h"
#include "regions/regions_lock.h"
#include "regions/request_body.h"

namespace {

struct ModArguments {
  COVString prjCode;
  COVString id;
  COVString depot;
  CMyJsonObj region;  // a view into the request document
};

// Reads the members in order; on failure |message| is the answer.
bool ReadModArguments(const CMyJsonObj& body, ModArguments& args, COVString& message) {
  try {
    if (!ReadStringMember(body, "prjCode", args.prjCode)) {
      message = CpText(u8"读取prjCode失败！");
    } else if (!ReadStringMember(body, "id", args.id)) {
      message = CpText(u8"读取id失败！");
    } else if (!ReadStringMember(body, "depot", args.depot)) {
      message = CpText(u8"读取depot失败！");
    } else if (!ReadObjectMember(body, "region", args.region)) {
      message = CpText(u8"读取Region失败！");
    } else {
      return true;
    }
  } catch (const std::exception&) {
    message = CpText(u8"读取Region失败！");
  }
  return false;
}

}  // namespace

// Every member of |node| but "id" that |source| also has gets a deep copy of
// the source's value, in place (so the walk over the node's members by
// position stays valid).  Members are matched and replaced by their whole
// names, which may hold NUL characters.
void CopyNodeAttributes(CMyJsonObj& node, const CMyJsonObj& source) {
  const int node_count = node.ValueCount();
  const int source_count = source.ValueCount();
  for (int i = 0; i < node_count; ++i) {
    COVString name;
    CMyJsonValue member;
    if (!node.Item(i, name, member) || name == "id") continue;
    for (int k = 0; k < source_count; ++k) {
      COVString source_name;
      CMyJsonValue value;
      if (source.Item(k, source_name, value) && source_name == name) member.Node() = std::move(value.Clone()->Node());
    }
  }
}

bool HandleRegionsMod(EXTENSION_CONTROL_BLOCK* request, char* /*query*/, int* position) {
  const int base = EnterNestedPosition(position);
  SetPosition(position, base, 53);

  RequestBodyText body_text;
  if (!ReadRequestBody(request, body_text)) {
    SendErrorResponse(request, CpText(u8"Delivery/Regions/Mod 参数错误！"));
    return false;
  }
  CMyJsonObj body;
  ParseRequestBody(body_text, body);  // a body that does not parse fails the member reads
  LogRequestBody(body_text.text);

  SetPosition(position, base, 54);
  ModArguments args;
  COVString message;
  if (!ReadModArguments(body, args, message)) {
    SendErrorResponse(request, message);
    return true;
  }
  RegionReference reference;
  if (!ParseRegionReference(args.id, reference)) {
    SendErrorResponse(request, CpText(u8"修改区域属性时id格式有误！"));
    return true;
  }
  COVString path;
  if (!LocateExistingCatalogue(request, args.depot, args.prjCode, path)) return true;

  SetPosition(position, base, 55);
  CMyJsonObj catalogue;
  COVString answer_name;
  {
    WriteLockHolder lock(g_RegionsLock, kRegionsLockTries);
    if (!lock.Held()) return AnswerLockTimeout(request);
    ReadCatalogueFile(path, catalogue);
    double counter = 0;  // tested for, not used
    if (!TakeRootCounter(request, lock, catalogue, counter)) return true;
    CMyJsonValue regions;
    if (!TakeRegions(request, lock, catalogue, regions)) return true;
    SetPosition(position, base, 16);
    NodeLookup found = FindReferencedNode(regions, reference);
    if (found.result != NodeLookupResult::kFound)
      return ReleaseAndAnswer(request, lock, LookupFailureMessage(found.result));
    SetPosition(position, base, 57);
    CopyNodeAttributes(found.node, args.region);
    SetPosition(position, base, 57);
    if (!SaveCatalogueFile(path, catalogue)) {
      return ReleaseAndAnswer(request, lock, CpText(u8"修改区域属性时写入数据库失败！"));
    }
    answer_name = NodeName(found.node);
  }
  SendNodeAnswer(request, reference.id, answer_name);
  SetPosition(position, base, 58);
  return true;
}

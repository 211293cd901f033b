// setfiles: replaces the "files" member of one node (region or folder) with
// a copy of the value that the client sends, whatever its kind.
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

struct SetFilesArguments {
  COVString prjCode;
  COVString id;
  CMyJsonValue files;  // a view into the request document
  COVString depot;
};

bool ReadSetFilesArguments(const CMyJsonObj& body, SetFilesArguments& args) {
  try {
    return ReadStringMember(body, "prjCode", args.prjCode) && ReadStringMember(body, "id", args.id) &&
           body.Value("files", args.files) && ReadStringMember(body, "depot", args.depot);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool HandleRegionsSetFiles(EXTENSION_CONTROL_BLOCK* request, char* /*query*/, int* position) {
  const int base = EnterNestedPosition(position);
  SetPosition(position, base, 80);

  RequestBodyText body_text;
  if (!ReadRequestBody(request, body_text)) {
    SendErrorResponse(request, CpText(u8"Delivery/Regions/SetFiles 参数错误！"));
    return false;
  }
  CMyJsonObj body;
  ParseRequestBody(body_text, body);  // a body that does not parse fails the member reads
  LogRequestBody(body_text.text);

  SetFilesArguments args;
  if (!ReadSetFilesArguments(body, args)) {
    SendErrorResponse(request, CpText(u8"读取Region失败！"));
    return true;
  }
  SetPosition(position, base, 2);
  RegionReference reference;
  if (!ParseRegionReference(args.id, reference)) {
    SendErrorResponse(request, CpText(u8"要挂接的区域id格式有误！"));
    return true;
  }
  SetPosition(position, base, 82);
  COVString path;
  if (!LocateExistingCatalogue(request, args.depot, args.prjCode, path)) return true;

  CMyJsonObj catalogue;
  COVString answer_name;
  {
    WriteLockHolder lock(g_RegionsLock, kRegionsLockTries);
    if (!lock.Held()) return AnswerLockTimeout(request);
    ReadCatalogueFile(path, catalogue);
    SetPosition(position, base, 84);
    CMyJsonValue regions;
    if (!TakeRegions(request, lock, catalogue, regions)) return true;
    NodeLookup found = FindReferencedNode(regions, reference);
    if (found.result != NodeLookupResult::kFound)
      return ReleaseAndAnswer(request, lock, LookupFailureMessage(found.result));
    answer_name = NodeName(found.node);
    SetPosition(position, base, 87);
    found.node.SetItem("files", args.files.Clone(), true, true);
    SetPosition(position, base, 88);
    if (!SaveCatalogueFile(path, catalogue)) {
      return ReleaseAndAnswer(request, lock, CpText(u8"挂接资料时写入数据库失败！"));
    }
  }
  SendNodeAnswer(request, reference.id, answer_name);
  return true;
}

// del: removes one node (a folder with all its regions) named by a region
// reference in the query string.  Counters are not touched, so ids of
// removed nodes are not given out again.
#include <vector>

#include "common/cp_text.h"
#include "common/error_position.h"
#include "common/lock_holders.h"
#include "common/query_string.h"
#include "common/response.h"
#include "common/text_split.h"
#include "platform/orvelfc/json.h"
#include "regions/catalogue_cycle.h"
#include "regions/catalogue_location.h"
#include "regions/catalogue_store.h"
#include "regions/region_reference.h"
#include "regions/regions_commands.h"
#include "regions/regions_lock.h"

bool HandleRegionsDel(EXTENSION_CONTROL_BLOCK* request, char* query, int* position) {
  const int base = EnterNestedPosition(position);
  SetPosition(position, base, 18);
  COVString answer_name;

  SetPosition(position, base, 2);
  QueryPair pairs[3];
  if (ParseQueryString(query, '&', pairs, 3) == -1) {
    SendErrorResponse(request, CpText(u8"url参数解析失败！"));
    return true;
  }
  const COVString prjCode = GetQueryValue(pairs, 3, "prjCode");
  const COVString depot = GetQueryValue(pairs, 3, "depot");
  const COVString id_text = GetQueryValue(pairs, 3, "id");

  std::vector<COVString> pieces;
  SplitString(id_text, "-", pieces);
  SetPosition(position, base, 19);
  RegionReference reference;
  if (!ReferenceFromPieces(pieces, reference)) {
    SendErrorResponse(request, CpText(u8"要删除的id格式有误！"));
    return true;
  }

  SetPosition(position, base, 20);
  COVString path;
  if (!LocateExistingCatalogue(request, depot, prjCode, path)) return true;

  SetPosition(position, base, 21);
  CMyJsonObj catalogue;
  {
    WriteLockHolder lock(g_RegionsLock, kRegionsLockTries);
    if (!lock.Held()) return AnswerLockTimeout(request);
    ReadCatalogueFile(path, catalogue);
    CMyJsonValue regions;
    if (!TakeRegions(request, lock, catalogue, regions)) return true;
    SetPosition(position, base, 22);
    NodeLookup found = FindReferencedNode(regions, reference);
    if (found.result != NodeLookupResult::kFound)
      return ReleaseAndAnswer(request, lock, LookupFailureMessage(found.result));
    answer_name = NodeName(found.node);
    found.array.RemoveFromArr(found.index, true);

    SetPosition(position, base, 23);
    if (!SaveCatalogueFile(path, catalogue)) {
      return ReleaseAndAnswer(request, lock, CpText(u8"删除区域时写入数据库失败！"));
    }
  }
  SendNodeAnswer(request, reference.id, answer_name);
  SetPosition(position, base, 24);
  return true;
}

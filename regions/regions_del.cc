// del: removes one node (a folder with all its regions) named by a region
// reference in the query string.  Counters are not touched, so ids of
// removed nodes are not given out again.
#include <vector>

#include "common/cp_text.h"
#include "common/error_position.h"
#include "common/query_string.h"
#include "common/text_split.h"
#include "platform/orvelfc/json.h"
#include "regions/catalogue_change.h"
#include "regions/catalogue_location.h"
#include "regions/history_note.h"
#include "regions/region_reference.h"
#include "regions/regions_commands.h"

namespace rfe {

namespace {

// Steps 21 to 24 carry on from the 18 to 20 that HandleRegionsDel stores itself. Unlike add, del
// sets no needs_root_counter, since a removal neither reads nor writes "nextId".
constexpr ChangeSteps kDelSteps = {
    .before_lock = 21,
    .after_checks = 22,
    .before_save = 23,
    .after_answer = 24,
    .save_failure = u8"删除区域时写入数据库失败！",
    .command = "del",
};

// The node is looked up afresh in whichever document is passed in, and nothing outside that
// document is changed.
ChangeOutcome RemoveNode(CatalogueDocument& document, const RegionReference& reference) {
  NodeLookup found = FindReferencedNode(document.regions, reference);
  if (found.result != NodeLookupResult::kFound) return ChangeOutcome::Failure(LookupFailureMessage(found.result));
  // The name, the note and the patch must be taken before the removal, because found.node is a
  // view into the array that loses the element. For "3-12", with folder 3 third at the top level
  // and region 12 first in its "sub", the patch removes "/regions/2/sub/0".
  COVString name = NodeName(found.node);
  NoteNode(document.note, ReferenceText(reference.parentId, reference.id), found.node.Node());
  document.note.patch = OVJson::array({PatchOp("remove", found.pointer)});
  found.array.RemoveFromArr(found.index, true);
  return ChangeOutcome::Node(reference.id, std::move(name));
}

}  // namespace

bool HandleRegionsDel(EXTENSION_CONTROL_BLOCK* request, char* query, int* position) {
  const Breadcrumb crumb(position);
  crumb.Store(18);

  crumb.Store(2);
  QueryPair pairs[3];
  // The capacity of 3 (prjCode, depot, id) must agree with del's query_pairs in the dispatch
  // table.
  if (ParseQueryString(query, '&', pairs, 3) == -1) return AnswerFailure(request, CpText(u8"url参数解析失败！"));
  const COVString prj_code = GetQueryValue(pairs, 3, "prjCode");
  const COVString depot = GetQueryValue(pairs, 3, "depot");
  const COVString id_text = GetQueryValue(pairs, 3, "id");

  std::vector<COVString> pieces;
  SplitString(id_text, "-", pieces);
  crumb.Store(19);
  RegionReference reference;
  // A malformed id is answered here, before the catalogue is looked for.
  if (!ReferenceFromPieces(pieces, reference)) return AnswerFailure(request, CpText(u8"要删除的id格式有误！"));

  crumb.Store(20);
  COVString path, error;
  platform::FileVersion seen;
  if (!LocateExistingCatalogue(depot, prj_code, &path, &error, &seen)) return AnswerFailure(request, error);
  // The lambda refers to a local, so it must not be called after this function returns.
  return ChangeCatalogue(request, path, seen, crumb, kDelSteps,
                         [&reference](CatalogueDocument& document) { return RemoveNode(document, reference); });
}

}  // namespace rfe

// mod: replaces attributes of one node with the values that the client
// sends, for the members the node already has; never adds a member, never
// changes "id".
#include <exception>
#include <string_view>
#include <unordered_map>

#include "common/cp_text.h"
#include "common/error_position.h"
#include "common/response.h"
#include "platform/orvelfc/json.h"
#include "regions/catalogue_change.h"
#include "regions/catalogue_location.h"
#include "regions/history_note.h"
#include "regions/json_members.h"
#include "regions/region_reference.h"
#include "regions/regions_commands.h"
#include "regions/request_body.h"

namespace rfe {

namespace {

// The node lookup stores 16, not 56, and the copy and the save share 57: the
// values by which crash reports of this command have always named them.
constexpr int kModLookupStep = 16;
constexpr int kModCopyAndSaveStep = 57;

constexpr ChangeSteps kModSteps = {
    .before_lock = 55,
    .after_checks = kModLookupStep,
    .before_save = kModCopyAndSaveStep,
    .after_answer = 58,
    .needs_root_counter = true,  // tested for, not used
    .save_failure = u8"修改区域属性时写入数据库失败！",
    .command = "mod",
};

struct ModArguments {
  COVString prj_code;
  COVString id;
  COVString depot;
  CMyJsonObj region;  // a view into the request document
};

// Reads the members in order; on failure |message| is the answer.
bool ReadModArguments(const CMyJsonObj& body, ModArguments& args, COVString& message) {
  try {
    if (!ReadStringMember(body, "prjCode", args.prj_code)) {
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
  // The source's members by name, a later one of a name in place of an
  // earlier as a walk of them all would leave it, so that a node and a
  // source of many members cost time in proportion to their sizes, not to
  // their product.  Names compare as UTF-8, which is the code page equality.
  const OVJson& from = source.Node();
  OVJson& to = node.Node();
  if (!from.is_object() || !to.is_object()) return;
  std::unordered_map<std::string_view, const OVJson*> by_name;
  by_name.reserve(from.size());
  for (auto it = from.begin(); it != from.end(); ++it) by_name[it.key()] = &it.value();
  for (auto it = to.begin(); it != to.end(); ++it) {
    if (it.key() == "id") continue;
    const auto found = by_name.find(it.key());
    if (found != by_name.end()) it.value() = *found->second;
  }
}

bool HandleRegionsMod(EXTENSION_CONTROL_BLOCK* request, char* /*query*/, int* position) {
  const Breadcrumb crumb(position);
  crumb.Store(53);

  CMyJsonObj body;  // a body that does not parse fails the member reads
  if (ReadChangeBody(request, UnparsedBody::kLoad, &body) == BodyRead::kNoBody) {
    SendErrorResponse(request, CpText(u8"Delivery/Regions/Mod 参数错误！"));
    return false;
  }

  crumb.Store(54);
  ModArguments args;
  COVString error;
  if (!ReadModArguments(body, args, error)) return AnswerFailure(request, error);
  RegionReference reference;
  if (!ParseRegionReference(args.id, reference)) return AnswerFailure(request, CpText(u8"修改区域属性时id格式有误！"));
  COVString path;
  platform::FileVersion seen;
  if (!LocateExistingCatalogue(args.depot, args.prj_code, &path, &error, &seen)) return AnswerFailure(request, error);

  return ChangeCatalogue(request, path, seen, crumb, kModSteps, [&](CatalogueDocument& document) {
    NodeLookup found = FindReferencedNode(document.regions, reference);
    if (found.result != NodeLookupResult::kFound) return ChangeOutcome::Failure(LookupFailureMessage(found.result));
    crumb.Store(kModCopyAndSaveStep);
    const OVJson& node = found.node.Node();
    const OVJson files_before = node.contains("files") ? node["files"] : OVJson();
    NoteNode(document.note, ReferenceText(reference.parentId, reference.id), node);
    const OVJson name_before = node.contains("name") ? node["name"] : OVJson();
    CopyNodeAttributes(found.node, args.region);
    if (node.contains("name") && node["name"] != name_before && node["name"].is_string())
      document.note.node["newName"] = node["name"];
    NoteFiles(document.note, files_before, node.contains("files") ? node["files"] : OVJson());
    document.note.patch = OVJson::array({PatchOp("replace", found.pointer, &node)});
    return ChangeOutcome::Node(reference.id, NodeName(found.node));
  });
}

}  // namespace rfe

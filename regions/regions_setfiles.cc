// setfiles: replaces the "files" member of one node (region or folder) with
// a copy of the value that the client sends, whatever its kind.
#include <exception>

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

// The reference is parsed at step 2, the step at which del splits its
// query: the value by which crash reports of this command have always named it.
constexpr int kSetFilesReferenceStep = 2;

constexpr ChangeSteps kSetFilesSteps = {
    .after_read = 84,
    .before_save = 88,
    .save_failure = u8"挂接资料时写入数据库失败！",
    .command = "setfiles",
};

struct SetFilesArguments {
  COVString prj_code;
  COVString id;
  CMyJsonValue files;  // a view into the request document
  COVString depot;
};

bool ReadSetFilesArguments(const CMyJsonObj& body, SetFilesArguments& args) {
  try {
    return ReadStringMember(body, "prjCode", args.prj_code) && ReadStringMember(body, "id", args.id) &&
           body.Value("files", args.files) && ReadStringMember(body, "depot", args.depot);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool HandleRegionsSetFiles(EXTENSION_CONTROL_BLOCK* request, char* /*query*/, int* position) {
  const Breadcrumb crumb(position);
  crumb.Store(80);

  CMyJsonObj body;  // a body that does not parse fails the member reads
  if (ReadChangeBody(request, UnparsedBody::kLoad, &body) == BodyRead::kNoBody) {
    SendErrorResponse(request, CpText(u8"Delivery/Regions/SetFiles 参数错误！"));
    return false;
  }

  SetFilesArguments args;
  if (!ReadSetFilesArguments(body, args)) return AnswerFailure(request, CpText(u8"读取Region失败！"));
  crumb.Store(kSetFilesReferenceStep);
  RegionReference reference;
  if (!ParseRegionReference(args.id, reference)) return AnswerFailure(request, CpText(u8"要挂接的区域id格式有误！"));
  crumb.Store(82);
  COVString path, error;
  platform::FileVersion seen;
  if (!LocateExistingCatalogue(args.depot, args.prj_code, &path, &error, &seen)) return AnswerFailure(request, error);

  return ChangeCatalogue(request, path, seen, crumb, kSetFilesSteps, [&](CatalogueDocument& document) {
    NodeLookup found = FindReferencedNode(document.regions, reference);
    if (found.result != NodeLookupResult::kFound) return ChangeOutcome::Failure(LookupFailureMessage(found.result));
    COVString name = NodeName(found.node);
    crumb.Store(87);
    const OVJson& node = found.node.Node();
    NoteNode(document.note, ReferenceText(reference.parentId, reference.id), node);
    NoteFiles(document.note, node.contains("files") ? node["files"] : OVJson(), args.files.Node());
    if (!document.note.node.contains("filesAdded")) {
      document.note.node["filesAdded"] = OVJson::array();
      document.note.node["filesRemoved"] = OVJson::array();
    }
    found.node.SetItem("files", args.files.Clone(), true, true);
    document.note.patch = OVJson::array({PatchOp("add", found.pointer + "/files", &node["files"])});
    return ChangeOutcome::Node(reference.id, std::move(name));
  });
}

}  // namespace rfe

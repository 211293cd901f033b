// add: a folder or a region at the top level, or a region inside a folder.
// The only command that creates a missing catalogue.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "common/cp_text.h"
#include "common/error_position.h"
#include "regions/json_number.h"
#include "common/plugin_log.h"
#include "common/project_paths.h"
#include "common/response.h"
#include "platform/orvelfc/json.h"
#include "regions/catalogue_change.h"
#include "regions/catalogue_location.h"
#include "regions/history_note.h"
#include "regions/json_members.h"
#include "regions/region_reference.h"
#include "regions/regions_commands.h"
#include "regions/regions_file.h"
#include "regions/request_body.h"

namespace rfe {

namespace {

constexpr ChangeSteps kAddSteps = {
    .before_lock = 15,
    .after_checks = 16,
    .before_save = 17,
    .needs_root_counter = true,
    .save_failure = u8"添加区域时写入数据库失败！",
    .command = "add",
};

struct AddArguments {
  COVString prj_code;
  COVString depot;
  std::int32_t parent_id = 0;
  CMyJsonObj region;  // a view into the request document
  std::int32_t dir = 0;
  bool move_region = false;  // a large region is moved into the catalogue, not copied
};

// The largest body whose region is copied into the catalogue; a larger
// one's is moved, which makes its change one that applies only once (its
// batch keeps a copy of the document after it, should a later change throw).
constexpr std::size_t kCopiedBodyBytes = std::size_t{64} << 10;

bool ReadAddArguments(const CMyJsonObj& body, AddArguments& args) {
  try {
    double parent_number = 0, dir_number = 0;
    if (!ReadStringMember(body, "prjCode", args.prj_code) || !ReadStringMember(body, "depot", args.depot) ||
        !ReadNumberMember(body, "parentId", parent_number) || !ReadObjectMember(body, "region", args.region) ||
        !ReadNumberMember(args.region, "dir", dir_number))
      return false;
    args.parent_id = TruncateToInt32(parent_number);
    args.dir = TruncateToInt32(dir_number);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The catalogue at |path|, written empty when there is none yet; |seen| as
// LocateCatalogueVersion's (unknown for a catalogue written here).  When
// there was none, |created| is set, and the request's |conditions| are
// first evaluated against no file (the empty catalogue's tag, nothing for
// "*" to name): a request they refuse writes nothing and gets
// kRefusedHere.
enum class Found { kFound, kFailed, kRefusedHere };
Found FindOrCreateCatalogue(const AddArguments& args, const RequestConditions& conditions, COVString* path,
                            COVString* error, platform::FileVersion* seen, bool* created) {
  if (!LocateCatalogueVersion(args.depot, args.prj_code, path, error, seen)) return Found::kFailed;
  if (seen->known || FileExists(*path)) return Found::kFound;
  if (EvaluateConditions(conditions, EmptyCatalogueTag(), false, false) != ConditionResult::kProceed) {
    return Found::kRefusedHere;
  }
  *created = true;
  PluginLog(CpText(u8"创建region.json"));
  PluginLog(*path);
  if (CreateEmptyRegionsJson(*path)) return Found::kFound;
  *error = CpText(u8"数据挂接数据库打开失败！请检查项目目录是否存在。");
  return Found::kFailed;
}

// Sets a number member; the value may lie beyond 32 bits (a counter one past
// the largest id) and is stored as a JSON number all the same.
bool SetNumberItem(CMyJsonObj& object, const char* name, std::int64_t value, bool replace, bool reserved) {
  return object.SetItem(name, std::make_unique<CMyJsonValue>(value), replace, reserved);
}

bool SetArrayItem(CMyJsonObj& object, const char* name, const CMyJsonValue* const* items, int count, bool replace,
                  bool reserved) {
  return object.SetItem(name, std::make_unique<CMyJsonValue>(items, count), replace, reserved);
}

// The counter after |id|, computed without overflow.
std::int64_t NextCounter(std::int32_t id) { return static_cast<std::int64_t>(id) + 1; }

// Copies the region into |array|, so that the request's region stays as it
// is for the change to be applied again to a document built anew; a large
// one is moved, since copying it would cost about as much as parsing it.
// |note| records the insertion at the end of the array at JSON Pointer
// |array_path|, after |counter| (the pointer of the counter set) was set.
ChangeOutcome Insert(CMyJsonValue& array, std::int32_t id, AddArguments& args, HistoryNote& note,
                     const std::string& counter, const std::string& array_path, std::int32_t parent_id) {
  ChangeOutcome inserted = ChangeOutcome::Node(id, NodeName(args.region));
  const OVJson next = NextCounter(id);
  NoteNode(note, ReferenceText(parent_id, id), args.region.Node());
  note.patch = OVJson::array({PatchOp("replace", counter, &next), PatchOp("add", array_path + "/-", &args.region.Node())});
  if (args.move_region) {
    array.MoveToArr(args.region, -1);
  } else {
    array.AddToArr(args.region, -1);
  }
  return inserted;
}

// A region into the folder |parent_id|, which must be a folder: a numeric
// "nextId" and a "sub" array.
ChangeOutcome InsertIntoFolder(CMyJsonValue& regions, AddArguments& args, HistoryNote& note) {
  NodeLookup parent = FindReferencedNode(regions, RegionReference{0, args.parent_id});
  if (parent.result != NodeLookupResult::kFound) return ChangeOutcome::Failure(CpText(u8"未能找到parentId！"));
  double counter = 0;
  CMyJsonValue sub;
  if (!ReadNumberMember(parent.node, "nextId", counter) || !parent.node.Value("sub", sub) || !sub.IsArr())
    return ChangeOutcome::Failure(CpText(u8"parentId或者dir有误！"));
  const std::int32_t id = TruncateToInt32(counter);
  SetNumberItem(args.region, "id", id, true, false);
  SetArrayItem(args.region, "files", nullptr, 0, true, false);
  SetNumberItem(parent.node, "nextId", NextCounter(id), true, false);
  return Insert(sub, id, args, note, parent.pointer + "/nextId", parent.pointer + "/sub", args.parent_id);
}

// A folder (dir 1) or a region (dir 0) at the top level.
ChangeOutcome InsertAtTopLevel(CatalogueDocument& document, AddArguments& args) {
  const std::int32_t counter = TruncateToInt32(document.root_counter);
  if (args.dir == 0) {
    SetNumberItem(args.region, "id", counter, true, false);
    SetArrayItem(args.region, "files", nullptr, 0, true, false);
  } else if (args.dir == 1) {
    SetNumberItem(args.region, "id", counter, true, false);
    SetNumberItem(args.region, "nextId", 1, true, false);
    SetArrayItem(args.region, "sub", nullptr, 0, true, false);
  } else {
    return ChangeOutcome::Failure(CpText(u8"parentId或者dir有误！"));
  }
  SetNumberItem(document.root, "nextId", NextCounter(counter), true, false);
  return Insert(document.regions, counter, args, document.note, "/nextId", "/regions", 0);
}

}  // namespace

bool HandleRegionsAdd(EXTENSION_CONTROL_BLOCK* request, char* /*query*/, int* position) {
  const Breadcrumb crumb(position);
  crumb.Store(13);

  CMyJsonObj body;
  std::size_t body_bytes = 0;
  if (!ReadJsonBodyOrAnswer(request, u8"Delivery/Regions/Add 参数错误！", &body, &body_bytes)) return false;
  crumb.Store(14);

  AddArguments args;
  if (!ReadAddArguments(body, args)) return AnswerFailure(request, CpText(u8"读取Region失败！"));
  COVString path, error;
  platform::FileVersion seen;
  const RequestConditions conditions = ReadRequestConditions(request);
  bool created = false;
  switch (FindOrCreateCatalogue(args, conditions, &path, &error, &seen, &created)) {
    case Found::kFound:
      break;
    case Found::kFailed:
      return AnswerFailure(request, error);
    case Found::kRefusedHere:
      SendPreconditionFailed(request, CatalogueChangedMessage(), EmptyCatalogueTag());
      return true;
  }
  args.move_region = body_bytes > kCopiedBodyBytes;
  ChangeSteps steps = kAddSteps;
  steps.reapplicable = !args.move_region;
  return ChangeCatalogue(
      request, path, seen, crumb, steps,
      [&args](CatalogueDocument& document) {
        return args.parent_id != 0 ? InsertIntoFolder(document.regions, args, document.note)
                                   : InsertAtTopLevel(document, args);
      },
      nullptr, &conditions, created);
}

}  // namespace rfe

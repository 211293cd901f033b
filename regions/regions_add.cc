// add: a folder or a region at the top level, or a region inside a folder.
// The only command that creates a missing catalogue.
#include <cstdint>
#include <exception>
#include <memory>

#include "common/cp_text.h"
#include "common/error_position.h"
#include "common/json_number.h"
#include "common/lock_holders.h"
#include "common/plugin_log.h"
#include "common/project_paths.h"
#include "common/response.h"
#include "platform/orvelfc/json.h"
#include "regions/catalogue_cycle.h"
#include "regions/catalogue_location.h"
#include "regions/catalogue_store.h"
#include "regions/json_members.h"
#include "regions/region_reference.h"
#include "regions/regions_commands.h"
#include "regions/regions_file.h"
#include "regions/regions_lock.h"
#include "regions/request_body.h"

namespace {

struct AddArguments {
  COVString prjCode;
  COVString depot;
  std::int32_t parentId = 0;
  CMyJsonObj region;  // a view into the request document
  std::int32_t dir = 0;
};

bool ReadAddArguments(const CMyJsonObj& body, AddArguments& args) {
  try {
    double parent_id = 0, dir = 0;
    if (!ReadStringMember(body, "prjCode", args.prjCode) || !ReadStringMember(body, "depot", args.depot) ||
        !ReadNumberMember(body, "parentId", parent_id) || !ReadObjectMember(body, "region", args.region) ||
        !ReadNumberMember(args.region, "dir", dir))
      return false;
    args.parentId = TruncateToInt32(parent_id);
    args.dir = TruncateToInt32(dir);
    return true;
  } catch (const std::exception&) {
    return false;
  }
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

enum class InsertOutcome { kInserted, kParentNotFound, kBadParentOrDir };

// A region into the folder |parent_id|, which must be a folder: a numeric
// "nextId" and a "sub" array.
InsertOutcome InsertIntoFolder(CMyJsonValue& regions, AddArguments& args, std::int32_t& new_id) {
  RegionReference parent_ref{0, args.parentId};
  NodeLookup parent = FindReferencedNode(regions, parent_ref);
  if (parent.result != NodeLookupResult::kFound) return InsertOutcome::kParentNotFound;
  double counter = 0;
  CMyJsonValue sub;
  if (!ReadNumberMember(parent.node, "nextId", counter) || !parent.node.Value("sub", sub) || !sub.IsArr())
    return InsertOutcome::kBadParentOrDir;
  const std::int32_t id = TruncateToInt32(counter);
  SetNumberItem(args.region, "id", id, true, false);
  SetArrayItem(args.region, "files", nullptr, 0, true, false);
  SetNumberItem(parent.node, "nextId", NextCounter(id), true, false);
  sub.AddToArr(args.region, -1);
  new_id = id;
  return InsertOutcome::kInserted;
}

// A folder (dir 1) or a region (dir 0) at the top level.
InsertOutcome InsertAtTopLevel(CMyJsonObj& catalogue, CMyJsonValue& regions, AddArguments& args, std::int32_t counter,
                               std::int32_t& new_id) {
  if (args.dir == 0) {
    SetNumberItem(args.region, "id", counter, true, false);
    SetArrayItem(args.region, "files", nullptr, 0, true, false);
  } else if (args.dir == 1) {
    SetNumberItem(args.region, "id", counter, true, false);
    SetNumberItem(args.region, "nextId", 1, true, false);
    SetArrayItem(args.region, "sub", nullptr, 0, true, false);
  } else {
    return InsertOutcome::kBadParentOrDir;
  }
  SetNumberItem(catalogue, "nextId", NextCounter(counter), true, false);
  regions.AddToArr(args.region, -1);
  new_id = counter;
  return InsertOutcome::kInserted;
}

}  // namespace

bool HandleRegionsAdd(EXTENSION_CONTROL_BLOCK* request, char* /*query*/, int* position) {
  const int base = EnterNestedPosition(position);
  SetPosition(position, base, 13);

  RequestBodyText body_text;
  if (!ReadRequestBody(request, body_text)) {
    SendErrorResponse(request, CpText(u8"Delivery/Regions/Add 参数错误！"));
    return false;
  }
  CMyJsonObj body;
  if (!ParseRequestBody(body_text, body)) {
    SendErrorResponse(request, CpText(u8"调用接口参数错误。"));
    return false;
  }
  LogRequestBody(body_text.text);
  SetPosition(position, base, 14);

  AddArguments args;
  if (!ReadAddArguments(body, args)) {
    SendErrorResponse(request, CpText(u8"读取Region失败！"));
    return true;
  }
  COVString path;
  if (!LocateCatalogue(request, args.depot, args.prjCode, path)) return true;
  if (!FileExists(path)) {
    PluginLog(CpText(u8"创建region.json"));
    PluginLog(path);
    if (!CreateEmptyRegionsJson(path)) {
      SendErrorResponse(request, CpText(u8"数据挂接数据库打开失败！请检查项目目录是否存在。"));
      return true;
    }
  }

  SetPosition(position, base, 15);
  CMyJsonObj catalogue;
  std::int32_t new_id = 0;
  {
    WriteLockHolder lock(g_RegionsLock, kRegionsLockTries);
    if (!lock.Held()) return AnswerLockTimeout(request);
    ReadCatalogueFile(path, catalogue);
    double root_counter = 0;
    if (!TakeRootCounter(request, lock, catalogue, root_counter)) return true;
    CMyJsonValue regions;
    if (!TakeRegions(request, lock, catalogue, regions)) return true;
    SetPosition(position, base, 16);

    const InsertOutcome outcome =
        args.parentId != 0 ? InsertIntoFolder(regions, args, new_id)
                           : InsertAtTopLevel(catalogue, regions, args, TruncateToInt32(root_counter), new_id);
    if (outcome != InsertOutcome::kInserted) {
      return ReleaseAndAnswer(request, lock,
                              outcome == InsertOutcome::kParentNotFound ? CpText(u8"未能找到parentId！")
                                                                        : CpText(u8"parentId或者dir有误！"));
    }

    SetPosition(position, base, 17);
    if (!SaveCatalogueFile(path, catalogue)) {
      return ReleaseAndAnswer(request, lock, CpText(u8"添加区域时写入数据库失败！"));
    }
  }

  CMyJsonObj answer;
  answer.AddItem("id", new_id);
  answer.AddItem("name", NodeName(args.region));
  SendJsonResponse(request, &answer);
  return true;
}

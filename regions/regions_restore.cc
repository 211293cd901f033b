// restore: one change that brings back a version from the catalogue's
// history: its whole regions, or one node of it (with its id, sub-nodes
// and files) into the catalogue as it is now.  No counter ever goes back:
// the top level's and each folder's "nextId" become the larger of the
// current and the version's, so that no id is given twice.
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "common/cp_text.h"
#include "common/error_position.h"
#include "common/response.h"
#include "platform/orvelfc/json.h"
#include "regions/catalogue_change.h"
#include "regions/catalogue_location.h"
#include "regions/history_journal.h"
#include "regions/history_level.h"
#include "regions/history_note.h"
#include "regions/json_members.h"
#include "regions/region_reference.h"
#include "regions/regions_commands.h"
#include "regions/regions_lock.h"
#include "regions/request_body.h"

namespace rfe {

namespace {

constexpr ChangeSteps kRestoreSteps = {
    .save_failure = u8"恢复历史版本时写入数据库失败！",
    .command = "restore",
};

struct RestoreArguments {
  COVString prj_code;
  COVString depot;
  std::string tag;  // bare
  std::optional<RegionReference> reference;
};

bool ReadRestoreArguments(const CMyJsonObj& body, RestoreArguments& args) {
  try {
    COVString tag;
    if (!ReadStringMember(body, "prjCode", args.prj_code) || !ReadStringMember(body, "depot", args.depot) ||
        !ReadStringMember(body, "tag", tag))
      return false;
    args.tag = BareTag(tag.GetString());
    if (args.tag.empty()) return false;
    COVString id;
    double number = 0;
    RegionReference reference;
    if (ReadStringMember(body, "id", id)) {
      if (!ParseRegionReference(id, reference)) return false;
      args.reference = reference;
    } else if (ReadNumberMember(body, "id", number)) {
      reference.id = static_cast<std::int32_t>(number);
      args.reference = reference;
    } else if (body.Node().contains("id")) {
      return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<double> NumberMember(const OVJson& node, const char* name) {
  if (!node.is_object()) return std::nullopt;
  const auto found = node.find(name);
  if (found == node.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

std::optional<std::int64_t> NodeId(const OVJson& node) {
  const std::optional<double> id = NumberMember(node, "id");
  if (!id || !std::isfinite(*id)) return std::nullopt;
  return static_cast<std::int64_t>(*id);
}

// The element of |array| whose id is |id|, or null.
const OVJson* FindId(const OVJson& array, std::int64_t id, std::size_t* index = nullptr) {
  if (!array.is_array()) return nullptr;
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (NodeId(array[i]) == id) {
      if (index != nullptr) *index = i;
      return &array[i];
    }
  }
  return nullptr;
}

// |target|'s "nextId" becomes |other|'s when that is larger.
void KeepLargerCounter(OVJson& target, const OVJson& other) {
  const std::optional<double> mine = NumberMember(target, "nextId");
  const std::optional<double> theirs = NumberMember(other, "nextId");
  if (theirs && (!mine || *theirs > *mine)) target["nextId"] = other["nextId"];
}

// Each folder of |regions| keeps the larger counter of its own and that of
// the folder of the same id in |current|.
void KeepFolderCounters(OVJson& regions, const OVJson& current) {
  for (OVJson& node : regions) {
    const std::optional<std::int64_t> id = NodeId(node);
    if (!id || !node.contains("sub")) continue;
    if (const OVJson* now = FindId(current, *id)) KeepLargerCounter(node, *now);
  }
}

// Where a node missing from |target| goes: after the nearest of its
// version's siblings before it that |target| holds, else first.
std::size_t PlaceOf(const OVJson& version_array, std::size_t version_index, const OVJson& target) {
  for (std::size_t k = version_index; k-- > 0;) {
    const std::optional<std::int64_t> id = NodeId(version_array[k]);
    std::size_t at = 0;
    if (id && FindId(target, *id, &at)) return at + 1;
  }
  return 0;
}

struct RestoredNode {
  std::string id;    // the reference, as the answer names it
  OVJson name;       // the node's name, null when it has none
};

ChangeOutcome RestoreWhole(CatalogueDocument& document, const OVJson& version) {
  const auto regions = version.find("regions");
  if (regions == version.end() || !regions->is_array()) return ChangeOutcome::Failure(CpText(u8"读取区域失败！"));
  OVJson restored = *regions;
  KeepFolderCounters(restored, document.regions.Node());
  OVJson& root = document.root.Node();
  document.regions.Node() = std::move(restored);
  KeepLargerCounter(root, version);
  return ChangeOutcome::Node(0, COVString());
}

ChangeOutcome RestoreNode(CatalogueDocument& document, const OVJson& version, const RegionReference& reference,
                          RestoredNode& answer) {
  CMyJsonValue version_regions;
  CMyJsonObj version_view = CMyJsonObj::ViewOf(const_cast<OVJson&>(version));
  if (!version_view.Value("regions", version_regions) || !version_regions.IsArr())
    return ChangeOutcome::Failure(CpText(u8"读取区域失败！"));
  const NodeLookup in_version = FindReferencedNode(version_regions, reference);
  if (in_version.result != NodeLookupResult::kFound)
    return ChangeOutcome::Failure(CpText(u8"该版本中没有要恢复的id！"));
  OVJson node = in_version.node.Node();
  answer.id = ReferenceText(reference.parentId, reference.id);
  answer.name = node.contains("name") && node["name"].is_string() ? node["name"] : OVJson();

  NodeLookup now = FindReferencedNode(document.regions, reference);
  if (now.result == NodeLookupResult::kParentNotFound) return ChangeOutcome::Failure(LookupFailureMessage(now.result));
  if (now.result == NodeLookupResult::kFound) {
    KeepLargerCounter(node, now.node.Node());
    now.node.Node() = std::move(node);
  } else {
    // Re-inserted among the siblings it had, under a counter that stays past its id.
    OVJson* holder = &document.root.Node();
    OVJson* array = &document.regions.Node();
    if (reference.parentId != 0) {
      NodeLookup parent = FindReferencedNode(document.regions, RegionReference{0, reference.parentId});
      OVJson& folder = parent.node.Node();
      if (parent.result != NodeLookupResult::kFound || !folder.contains("sub") || !folder["sub"].is_array())
        return ChangeOutcome::Failure(CpText(u8"parentId或者dir有误！"));
      holder = &folder;
      array = &folder["sub"];
    }
    const std::size_t place = PlaceOf(in_version.array.Node(), static_cast<std::size_t>(in_version.index), *array);
    const std::optional<double> counter = NumberMember(*holder, "nextId");
    if (counter && *counter < static_cast<double>(reference.id) + 1)
      (*holder)["nextId"] = static_cast<std::int64_t>(reference.id) + 1;
    array->insert(array->begin() + static_cast<std::ptrdiff_t>(place), std::move(node));
  }
  // No counter goes back: the top level's, and the folder's of a region of
  // a folder, become the larger of the current and the version's.
  KeepLargerCounter(document.root.Node(), version);
  if (reference.parentId != 0) {
    NodeLookup folder = FindReferencedNode(document.regions, RegionReference{0, reference.parentId});
    const NodeLookup version_folder = FindReferencedNode(version_regions, RegionReference{0, reference.parentId});
    if (folder.result == NodeLookupResult::kFound && version_folder.result == NodeLookupResult::kFound)
      KeepLargerCounter(folder.node.Node(), version_folder.node.Node());
  }
  document.note.node["id"] = answer.id;
  if (!answer.name.is_null()) document.note.node["name"] = answer.name;
  return ChangeOutcome::Node(reference.id, COVString());
}

}  // namespace

bool HandleRegionsRestore(EXTENSION_CONTROL_BLOCK* request, char* /*query*/, int* position) {
  const Breadcrumb crumb(position);
  CMyJsonObj body;
  if (!ReadJsonBodyOrAnswer(request, u8"Delivery/Regions/Restore 参数错误！", &body)) return false;
  RestoreArguments args;
  if (!ReadRestoreArguments(body, args)) return AnswerFailure(request, CpText(u8"读取恢复参数失败！"));
  COVString path, error;
  platform::FileVersion seen;
  if (!LocateExistingCatalogue(args.depot, args.prj_code, &path, &error, &seen)) return AnswerFailure(request, error);
  std::string current;
  if (!LevelHistory(path, current)) return AnswerFailure(request, RegionsLockTimeoutMessage());
  std::string text;
  CMyJsonObj version;
  if (ReadVersionText(path, args.tag, text) != VersionRead::kRead || !version.LoadUtf8(text, ovjson::kStoredLevels))
    return AnswerFailure(request, CpText(u8"历史中没有该版本，或其记录已被压缩！"));

  RestoredNode restored;
  const ChangeAnswer answer = [&](const ChangeOutcome&, std::string_view tag) {
    OVJson reply = OVJson::object();
    reply["restored"] = args.tag;
    if (args.reference) {
      reply["id"] = restored.id;
      reply["name"] = restored.name.is_null() ? OVJson("") : restored.name;
    }
    SendJsonText(request, reply.dump(-1, ' ', false, OVJson::error_handler_t::replace), tag);
  };
  return ChangeCatalogue(
      request, path, seen, crumb, kRestoreSteps,
      [&](CatalogueDocument& document) {
        document.note.node = OVJson::object();
        ChangeOutcome outcome = args.reference ? RestoreNode(document, version.Node(), *args.reference, restored)
                                               : RestoreWhole(document, version.Node());
        // A version is recorded whole: a restore changes as much as it must.
        if (!outcome.failed) document.note.node["restoredTag"] = args.tag;
        return outcome;
      },
      &answer);
}

}  // namespace rfe

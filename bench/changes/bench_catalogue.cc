/*
 * Builds a catalogue as JSON text and changes one on disk in two ways. The Serve functions send a
 * request through ovProcessRequest and judge success by how the answer begins. The Bare functions
 * load the whole file, edit the parsed document and write it back atomically, keeping nothing
 * between calls. BenchCatalogue sets up the depot that the Serve requests name, so one must exist
 * before they are called.
 */
#include "bench/changes/bench_catalogue.h"

#include <string_view>

#include "platform/file_io.h"
#include "plugin/exports.h"
#include "tests/support/test_host.h"

namespace rfe {

namespace {

constexpr int kRegionsPerFolder = 10;

// Region ids start again at 1 in every folder, so a region is only identified together with its
// folder.
BenchJson Region(int folder, int region) {
  BenchJson files = BenchJson::array();
  for (int f = 0; f < 3; ++f)
    files.push_back("data/" + std::to_string(folder) + "/" + std::to_string(region) + "-" + std::to_string(f) + ".dat");
  BenchJson node = BenchJson::object();
  node["name"] = "region " + std::to_string(folder) + "-" + std::to_string(region);
  node["dir"] = 0;
  node["id"] = region;
  node["files"] = std::move(files);
  return node;
}

BenchJson Folder(int folder) {
  BenchJson sub = BenchJson::array();
  for (int r = 1; r <= kRegionsPerFolder; ++r) sub.push_back(Region(folder, r));
  BenchJson node = BenchJson::object();
  node["name"] = "folder " + std::to_string(folder);
  node["dir"] = 1;
  node["id"] = folder;
  node["nextId"] = kRegionsPerFolder + 1;
  node["sub"] = std::move(sub);
  return node;
}

// Looks only at the start of the body: an answer that has an id further in, after another key,
// counts as a failure.
bool AnsweredNode(const TestRequest& request) { return request.Body().rfind("{\"id\":", 0) == 0; }

bool Serve(const char* path, std::optional<std::string> query, std::optional<std::string> body) {
  TestRequest request(path, std::move(query), std::move(body));
  ovProcessRequest(request.block());
  return AnsweredNode(request);
}

// Reads and parses the catalogue at |path|; false when it is no object.
bool Load(const std::string& path, BenchJson& catalogue) {
  std::string bytes;
  if (!platform::ReadWholeFile(path.c_str(), bytes)) return false;
  // With exceptions off, malformed text gives a discarded value, which is_object() then rejects.
  catalogue = BenchJson::parse(bytes, nullptr, false);
  return catalogue.is_object();
}

bool Save(const std::string& path, const BenchJson& catalogue) {
  return platform::WriteFileAtomically(path.c_str(), catalogue.dump());
}

// The region |region| of folder |folder|, found the way the commands walk.
BenchJson* FindRegion(BenchJson& catalogue, int folder, int region, std::size_t* index = nullptr) {
  for (BenchJson& top : catalogue["regions"]) {
    if (!top.is_object() || top.value("id", -1) != folder) continue;
    BenchJson& sub = top["sub"];
    for (std::size_t i = 0; i < sub.size(); ++i) {
      if (sub[i].value("id", -1) == region) {
        if (index != nullptr) *index = i;
        return &top;
      }
    }
  }
  return nullptr;
}

}  // namespace

std::string MakeCatalogueText(std::size_t bytes) {
  BenchJson catalogue = BenchJson::object();
  catalogue["regions"] = BenchJson::array();
  int folders = 0;
  // The first folder is added before any size check, so even 0 bytes gives one folder. The counter
  // is set inside the loop so that the measured dump includes it.
  do {
    catalogue["regions"].push_back(Folder(++folders));
    catalogue["nextId"] = folders + 1;
  } while (catalogue.dump().size() < bytes);
  return catalogue.dump();
}

BenchCatalogue::BenchCatalogue(std::size_t bytes) : original_(MakeCatalogueText(bytes)) {
  ResetTestHost();
  SetHostDepot("D1", dir_.path());
  path_ = dir_.WriteFile("P1/Regions.json", original_);
  // The root counter is one past the last folder: with 12 folders it is 13, giving 12 here.
  folders_ = BenchJson::parse(original_)["nextId"].get<int>() - 1;
}

void BenchCatalogue::Restore() const { platform::WriteFileAtomically(path_.c_str(), original_); }

bool ServeAdd(const std::string& name) {
  BenchJson body = {{"prjCode", "P1"}, {"depot", "D1"}, {"parentId", 0}, {"region", {{"name", name}, {"dir", 0}}}};
  return Serve("/cmd.ovx/delivery/regions/add", std::nullopt, body.dump());
}

bool ServeDel(const std::string& reference) {
  return Serve("/cmd.ovx/delivery/regions/del", "prjCode=P1&depot=D1&id=" + reference, std::nullopt);
}

bool ServeMod(const std::string& reference, const std::string& name) {
  // The inner double braces make "region" an object; with single braces it would become the array
  // ["name", name].
  BenchJson body = {{"prjCode", "P1"}, {"id", reference}, {"depot", "D1"}, {"region", {{"name", name}}}};
  return Serve("/cmd.ovx/delivery/regions/mod", std::nullopt, body.dump());
}

bool BareAdd(const std::string& path, const std::string& name) {
  BenchJson catalogue;
  if (!Load(path, catalogue)) return false;
  // The new node takes the counter's value and the counter moves on: with 3 folders the node gets
  // id 4 and "nextId" becomes 5.
  const long long id = catalogue["nextId"].get<long long>();
  BenchJson node = {{"name", name}, {"dir", 0}, {"id", id}, {"files", BenchJson::array()}};
  catalogue["regions"].push_back(std::move(node));
  catalogue["nextId"] = id + 1;
  return Save(path, catalogue);
}

// The folder's own "nextId" stays as it was, so the deleted id is not freed for reuse.
bool BareDel(const std::string& path, int folder, int region) {
  BenchJson catalogue;
  std::size_t index = 0;
  if (!Load(path, catalogue)) return false;
  BenchJson* parent = FindRegion(catalogue, folder, region, &index);
  if (parent == nullptr) return false;
  (*parent)["sub"].erase(index);
  return Save(path, catalogue);
}

bool BareMod(const std::string& path, int folder, int region, const std::string& name) {
  BenchJson catalogue;
  std::size_t index = 0;
  if (!Load(path, catalogue)) return false;
  BenchJson* parent = FindRegion(catalogue, folder, region, &index);
  if (parent == nullptr) return false;
  (*parent)["sub"][index]["name"] = name;
  return Save(path, catalogue);
}

}  // namespace rfe

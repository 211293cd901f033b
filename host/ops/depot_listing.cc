/*
 * Builds the JSON list of depots and their projects from what is on disk at the time of the call;
 * nothing is cached. For each depot that the registry visits, ProjectNames picks the names, and
 * only those are then checked for a catalogue file. File system errors shorten the list or clear a
 * flag, and are not reported.
 */
#include "host/ops/depot_listing.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <queue>
#include <system_error>
#include <vector>

#include "host/ops/depot_registry.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// The catalogue file of a project directory, as the plug-in names it.
constexpr const char* kCatalogueFile = "Regions.json";

// dump() is strict by default and throws on bytes that are not UTF-8.
bool IsValidUtf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// The first |limit| project names of |dir| in byte order, and whether it
// holds more.  A max-heap keeps the smallest |limit| seen so far.
std::vector<std::string> ProjectNames(const std::string& dir, size_t limit, bool* truncated) {
  std::priority_queue<std::string> kept;
  *truncated = false;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // An error code of its own lets an unreadable entry be skipped; in |ec| it would end the walk.
    std::error_code type_ec;
    if (name.empty() || name.front() == '.' || !it->is_directory(type_ec) || !IsValidUtf8(name)) continue;
    if (kept.size() < limit) {
      kept.push(std::move(name));
    } else {
      *truncated = true;
      // With limit 2 and the names c, a, b, the heap holds c and a, then b replaces c. A limit of
      // 0 must not reach top() on an empty heap.
      if (limit > 0 && name < kept.top()) {
        kept.pop();
        kept.push(std::move(name));
      }
    }
  }
  std::vector<std::string> names(kept.size());
  // The heap yields the largest name first, so filling from the back sorts the names upwards.
  for (size_t i = names.size(); i > 0; --i) {
    names[i - 1] = kept.top();
    kept.pop();
  }
  return names;
}

}  // namespace

std::string DepotListingJson(const DepotRegistry& depots, size_t limit) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  depots.ForEach([&](const std::string& name, const std::string& dir) {
    bool truncated = false;
    nlohmann::ordered_json projects = nlohmann::ordered_json::array();
    for (const std::string& project : ProjectNames(dir, limit, &truncated)) {
      std::error_code ec;
      const bool catalogue = fs::is_regular_file(fs::path(dir) / project / kCatalogueFile, ec);
      projects.push_back({{"name", project}, {"catalogue", catalogue}});
    }
    list.push_back({{"name", name}, {"projects", std::move(projects)}, {"truncated", truncated}});
  });
  // Depot names were not checked for UTF-8, so bad bytes are replaced instead of making dump()
  // throw.
  return nlohmann::ordered_json{{"depots", std::move(list)}}.dump(-1, ' ', false,
                                                                  nlohmann::json::error_handler_t::replace);
}

}  // namespace orvel

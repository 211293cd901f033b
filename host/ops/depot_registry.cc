/*
 * Maps depot names to absolute directories, fixed when they are added, and joins a checked project
 * name to them without looking at the disk.
 */
#include "host/ops/depot_registry.h"

#include <filesystem>
#include <system_error>

namespace orvel {

bool DepotRegistry::Add(const std::string& name, const std::string& dir, std::string* error) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(dir, ec);
  if (ec || !std::filesystem::is_directory(path, ec)) {
    *error = "--depot " + name + ": \"" + dir + "\" is not a directory";
    return false;
  }
  // This works on the text alone and resolves no symbolic links: "/srv/a/../b/" becomes "/srv/b/".
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  dirs_[name] = std::move(text);
  return true;
}

std::optional<std::string> DepotRegistry::ProjectDirectory(std::string_view depot, std::string_view project) const {
  if (!IsPlainName(project)) return std::nullopt;
  auto it = dirs_.find(depot);
  if (it == dirs_.end()) return std::nullopt;
  std::string path = it->second;
  // Only the root directory still ends in a slash.
  if (path.back() != '/') path.push_back('/');
  path.append(project);
  return path;
}

bool DepotRegistry::IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length keeps the NUL in the set.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace orvel

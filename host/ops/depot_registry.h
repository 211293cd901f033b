// Depots: named directories of projects, one directory per project.
//
// Project P of depot NAME is the directory DIR/P.  A project code resolves
// only when it is a plain name: not empty, not "." or "..", and without
// "/", "\" or NUL, so that no request can reach outside its depot.  Names
// and paths are UTF-8.  Filled before the server starts, then only read:
// concurrent lookups need no lock.
#ifndef HOST_OPS_DEPOT_REGISTRY_H_
#define HOST_OPS_DEPOT_REGISTRY_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvel {

class DepotRegistry {
 public:
  // Adds depot |name| at |dir|, which must be an existing directory; it is
  // kept as an absolute path.  False and |error| set otherwise.
  bool Add(const std::string& name, const std::string& dir, std::string* error);

  // The directory of |project| in |depot|, whether or not it exists, or
  // nothing for an unknown depot or a project code that is not a plain name.
  std::optional<std::string> ProjectDirectory(std::string_view depot, std::string_view project) const;

  static bool IsPlainName(std::string_view name);

  // Calls |visit|(name, directory) for each depot, in name order.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    for (const auto& [name, dir] : dirs_) visit(name, dir);
  }

 private:
  std::map<std::string, std::string, std::less<>> dirs_;
};

}  // namespace orvel

#endif  // HOST_OPS_DEPOT_REGISTRY_H_

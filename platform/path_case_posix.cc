#include "platform/path_case.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace platform {
namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The one entry of |dir| that is |name| but for case; false when there is
// none or more than one.
bool FindCaseVariant(const std::string& dir, std::string_view name, std::string& found) {
  const std::unique_ptr<DIR, CloseDir> listing(::opendir(dir.empty() ? "." : dir.c_str()));
  if (!listing) return false;
  int matches = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (SameIgnoringCase(entry->d_name, name)) {
      if (++matches > 1) return false;
      found = entry->d_name;
    }
  }
  return matches == 1;
}

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

}  // namespace

std::string MatchPathCase(const std::string& native) {
  if (native.empty() || Exists(native)) return native;
  std::string done = native.front() == '/' ? "/" : "";
  size_t start = 0;
  while (start < native.size()) {
    size_t cut = native.find('/', start);
    if (cut == std::string::npos) cut = native.size();
    const std::string_view name(native.data() + start, cut - start);
    start = cut + 1;
    if (name.empty()) continue;  // a repeated or leading separator
    std::string next = Join(done, name);
    if (name != "." && name != ".." && !Exists(next)) {
      std::string variant;
      if (errno != ENOENT || !FindCaseVariant(done, name, variant)) {
        // Nothing to match here: the rest stays as given (a file about to
        // be made, or a path that fails as it would have).
        return cut >= native.size() ? next : next + native.substr(cut);
      }
      next = Join(done, variant);
    }
    done = std::move(next);
  }
  if (native.back() == '/' && done.back() != '/') done += '/';
  return done;
}

bool StatMatchingCase(const std::string& native, struct stat& st) {
  if (native.empty()) return false;
  if (::stat(native.c_str(), &st) == 0) return true;
  // Only a name that is not there can be there in another case.
  if (errno != ENOENT && errno != ENOTDIR) return false;
  const std::string matched = MatchPathCase(native);
  return matched != native && ::stat(matched.c_str(), &st) == 0;
}

}  // namespace platform

#include "platform/path_case.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "platform/directory_listings.h"

namespace platform {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}


// The end of the prefix of |native| before its last name that ends before
// |end|, without the separators between them: "/a//b" with end 5 gives 2
// ("/a"), "/b" gives 1 ("/"), "b" gives 0 ("", the working directory).
size_t ParentEnd(const std::string& native, size_t end) {
  const size_t cut = native.rfind('/', end - 1);
  if (cut == std::string::npos) return 0;
  size_t parent = cut;
  while (parent > 0 && native[parent - 1] == '/') --parent;
  return parent == 0 ? 1 : parent;
}

// MatchPathCase for a path that is known not to exist as given: the
// existing prefix is found going up from the end, so that a name missing
// near the end (the usual miss) costs an lstat or two rather than one for
// each name of the path, and the names below that prefix are matched going
// down.  |errno_of_whole| is why the whole path was not found.
std::string MatchMissingPath(const std::string& native, int errno_of_whole) {
  size_t end = native.size();
  while (end > 1 && native[end - 1] == '/') --end;
  int errno_below = errno_of_whole;  // why the name after the prefix was not found
  struct stat prefix_stat;
  bool prefix_stat_known = false;
  while (true) {
    end = ParentEnd(native, end);
    if (end == 0) break;  // the working directory
    if (::lstat(native.substr(0, end).c_str(), &prefix_stat) == 0) {
      prefix_stat_known = S_ISDIR(prefix_stat.st_mode);
      break;
    }
    errno_below = errno;
    if (end == 1 && native[0] == '/') return native;  // no root: nothing to match
  }
  // Only a name that is not there can be there in another case.
  if (errno_below != ENOENT) return native;

  std::string done = native.substr(0, end);
  size_t start = end;
  bool first = true;  // the first name below the prefix is known to be missing
  while (start < native.size()) {
    size_t cut = native.find('/', start);
    if (cut == std::string::npos) cut = native.size();
    const std::string_view name(native.data() + start, cut - start);
    start = cut + 1;
    if (name.empty()) continue;  // a repeated or leading separator
    std::string next = Join(done, name);
    if (name != "." && name != ".." && (first || !Exists(next))) {
      std::string variant;
      if ((!first && errno != ENOENT) ||
          !SharedDirectoryListings().FindCaseVariant(done, name, variant, first && prefix_stat_known ? &prefix_stat : nullptr)) {
        // Nothing to match here: the rest stays as given (a file about to
        // be made, or a path that fails as it would have).
        return cut >= native.size() ? next : next + native.substr(cut);
      }
      next = Join(done, variant);
    }
    first = false;
    done = std::move(next);
  }
  if (native.back() == '/' && done.back() != '/') done += '/';
  return done;
}

}  // namespace

std::string MatchPathCase(const std::string& native) {
  if (native.empty()) return native;
  struct stat st;
  if (::lstat(native.c_str(), &st) == 0) return native;
  return MatchMissingPath(native, errno);
}

bool StatMatchingCase(const std::string& native, struct stat& st) {
  if (native.empty()) return false;
  if (::stat(native.c_str(), &st) == 0) return true;
  // Only a name that is not there can be there in another case.  A dangling
  // link, which stat does not find either, is its own entry of its
  // directory and so matches itself.
  if (errno != ENOENT && errno != ENOTDIR) return false;
  const std::string matched = MatchMissingPath(native, errno);
  return matched != native && ::stat(matched.c_str(), &st) == 0;
}

}  // namespace platform

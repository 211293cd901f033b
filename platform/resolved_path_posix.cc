/*
 * Resolves only the directory part with realpath and puts the last component back as given, so a
 * file that does not exist yet still gets a path.
 */
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/code_page.h"
#include "platform/path_case.h"
#include "platform/resolved_path.h"

namespace platform {

std::string ResolvedPath(const char* path) {
  const std::string native = MatchPathCase(CodePageToUtf8(path ? path : ""));
  const std::size_t cut = native.rfind('/');
  // "a.txt" gives ".", "/a.txt" gives "/", and "/d/a.txt" gives "/d".
  const std::string dir = cut == std::string::npos ? "." : (cut == 0 ? "/" : native.substr(0, cut));
  const std::string name = cut == std::string::npos ? native : native.substr(cut + 1);
  char resolved[PATH_MAX];
  if (::realpath(dir.c_str(), resolved) == nullptr) return native;
  std::string out(resolved);
  // The root already ends in a slash; a second one would give the same file another spelling.
  if (out.empty() || out.back() != '/') out += '/';
  return out + name;
}

}  // namespace platform

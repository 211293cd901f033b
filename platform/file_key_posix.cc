/*
 * Turns a path into a key made of its directory's device and inode plus the file's own name, and
 * falls back to a resolved path when the directory cannot be found. The prefixes "dir " and "path
 * " keep the two kinds of key from ever being equal.
 */
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/code_page.h"
#include "platform/file_key.h"
#include "platform/path_case.h"

namespace platform {

std::string FileKey(const char* path) {
  const std::string native = CodePageToUtf8(path ? path : "");
  const std::size_t cut = native.rfind('/');
  // "a/b" splits into "a" and "b", "/b" into "/" and "b", and a bare "b" is looked up in ".".
  const std::string dir = cut == std::string::npos ? "." : (cut == 0 ? "/" : native.substr(0, cut));
  const std::string name = cut == std::string::npos ? native : native.substr(cut + 1);
  struct stat st;
  if (StatMatchingCase(dir, st) && S_ISDIR(st.st_mode)) {
    return "dir " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + name;
  }
  // No directory to name: the path, resolved as far as it exists.
  const std::string matched = MatchPathCase(native);
  const std::size_t matched_cut = matched.rfind('/');
  const std::string matched_dir =
      matched_cut == std::string::npos ? "." : (matched_cut == 0 ? "/" : matched.substr(0, matched_cut));
  char resolved[PATH_MAX];
  if (::realpath(matched_dir.c_str(), resolved) == nullptr) return "path " + matched;
  std::string out = "path " + std::string(resolved);
  // A resolved root already ends in a slash, so "/" and "b" give "/b" and not "//b".
  if (out.back() != '/') out += '/';
  return out + (matched_cut == std::string::npos ? matched : matched.substr(matched_cut + 1));
}

}  // namespace platform

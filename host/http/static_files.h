// The files of a web page, served from one directory (--web DIR) at "/".
//
// A request path is decoded fully once, "\" is taken as "/", and the path
// is refused when it holds a ".." segment, an encoded "/" or "\", a NUL, a
// segment that starts with "." (dot-files and dot-directories), or when the
// file it names resolves (symlinks followed) to a place outside the
// directory.  "/" and any other directory serve its index.html.  Only
// regular files are served.  Built once, then only read: thread-safe.
#ifndef HOST_HTTP_STATIC_FILES_H_
#define HOST_HTTP_STATIC_FILES_H_

#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvel {

struct StaticFile {
  std::string content_type;
  std::string body;
  std::time_t modified = 0;  // the file's modification time, in seconds
  std::string real_path;     // the file served, links resolved
};

class StaticFiles {
 public:
  static constexpr size_t kMaxFileBytes = 64u << 20;  // larger files are not served

  // Null and |error| set when |dir| is not an existing directory.
  static std::unique_ptr<StaticFiles> Open(const std::string& dir, std::string* error);

  // The file that |path| (the request target's path, still encoded) names,
  // or nothing when it names none or is refused.
  std::optional<StaticFile> Find(std::string_view path) const;

  const std::string& root() const { return root_; }

  // The Content-Type for a file name, by its extension.
  static std::string_view ContentTypeOf(std::string_view file_name);

 private:
  explicit StaticFiles(std::string root) : root_(std::move(root)) {}

  std::string root_;  // canonical, without a trailing "/"
};

}  // namespace orvel

#endif  // HOST_HTTP_STATIC_FILES_H_

#include "host/http/static_files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/http/percent_escapes.h"

namespace orvel {
namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool ContainsEncodedSeparator(std::string_view path) {
  for (size_t i = 0; i + 2 < path.size(); ++i) {
    if (path[i] != '%') continue;
    const char a = path[i + 1];
    const char b = static_cast<char>(path[i + 2] | 0x20);  // lower case
    if ((a == '2' && b == 'f') || (a == '5' && b == 'c')) return true;
  }
  return false;
}

// The canonical path of |path|, or "" when it does not exist.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return "";
  return resolved;
}

// Opened without blocking: a FIFO or a device in the directory would
// otherwise hold the worker in open() until a writer came.  Only a regular
// file is read, and only then is the descriptor made blocking again.
bool ReadWhole(const std::string& path, std::string* out, std::time_t* modified) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info{};
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<unsigned long long>(info.st_size) <= StaticFiles::kMaxFileBytes;
  if (ok) ok = fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
  if (ok) {
    *modified = info.st_mtime;
    out->resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < out->size()) {
      const ssize_t n = read(fd, out->data() + done, out->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    out->resize(done);  // a file that shrank meanwhile is served as it was read
  }
  close(fd);
  return ok;
}

}  // namespace

std::unique_ptr<StaticFiles> StaticFiles::Open(const std::string& dir, std::string* error) {
  const std::string root = RealPath(dir);
  struct stat info{};
  if (root.empty() || stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = "--web: \"" + dir + "\" is not a directory";
    return nullptr;
  }
  return std::unique_ptr<StaticFiles>(new StaticFiles(root == "/" ? "" : root));
}

std::string_view StaticFiles::ContentTypeOf(std::string_view file_name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},       {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},   {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},         {".svg", "image/svg+xml"},
      {".png", "image/png"},                       {".json", "application/json; charset=utf-8"},
      {".ico", "image/x-icon"},
  };
  std::string lower(file_name.substr(file_name.rfind('/') == std::string_view::npos ? 0 : file_name.rfind('/')));
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  for (const auto& [extension, type] : kTypes) {
    if (EndsWith(lower, extension)) return type;
  }
  return "application/octet-stream";
}

std::optional<StaticFile> StaticFiles::Find(std::string_view path) const {
  if (ContainsEncodedSeparator(path)) return std::nullopt;
  std::string decoded = DecodeAllEscapes(path);
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  std::replace(decoded.begin(), decoded.end(), '\\', '/');

  std::string relative;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty()) continue;
    if (segment.front() == '.') return std::nullopt;  // "..", "." and dot-files
    relative.append("/").append(segment);
  }
  if (relative.empty() || decoded.back() == '/') relative.append("/index.html");

  std::string real = RealPath(root_ + relative);
  struct stat info{};
  if (!real.empty() && stat(real.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    real = RealPath(real + "/index.html");
  }
  // Anything but a regular file (a FIFO, a socket, a device) is refused
  // before it is opened.
  if (real.empty() || stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (real.empty() || real.compare(0, root_.size() + 1, root_ + "/") != 0) return std::nullopt;
  // A resolved name that passes through a dot-directory or is a dot-file is
  // refused as the request path would be.
  if (real.find("/.", root_.size()) != std::string::npos) return std::nullopt;

  StaticFile file;
  if (!ReadWhole(real, &file.body, &file.modified)) return std::nullopt;
  file.content_type = std::string(ContentTypeOf(real));
  file.real_path = std::move(real);
  return file;
}

}  // namespace orvel

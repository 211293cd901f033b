#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/code_page.h"
#include "platform/journal_file.h"
#include "platform/path_case.h"

namespace platform {
namespace {

std::string NativePath(const char* path) { return MatchPathCase(CodePageToUtf8(path ? path : "")); }

bool SyncDirectoryOf(const std::string& path) {
  const size_t cut = path.rfind('/');
  const std::string dir = cut == std::string::npos ? "." : (cut == 0 ? "/" : path.substr(0, cut));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

// Closes the descriptor when the scope ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

PendingFlush::~PendingFlush() { Close(); }

void PendingFlush::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

bool PendingFlush::Finish() {
  if (handle_ < 0) return true;
  const bool flushed = ::fdatasync(static_cast<int>(handle_)) == 0;
  Close();
  return flushed;
}

bool AppendUnflushed(const char* path, std::string_view data, std::uint64_t& size_before, PendingFlush& flush) {
  flush.Close();
  size_before = 0;
  const std::string native = NativePath(path);
  if (native.empty()) return false;
  bool created = false;
  int fd = ::open(native.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    created = fd >= 0;
  }
  Descriptor file(fd);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size_before = static_cast<std::uint64_t>(st.st_size);
  std::string_view left = data;
  off_t at = st.st_size;
  bool ok = true;
  while (ok && !left.empty()) {
    const ssize_t n = ::pwrite(fd, left.data(), left.size(), at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      left.remove_prefix(static_cast<size_t>(n));
      at += n;
    }
  }
  if (ok && created) ok = ::fdatasync(fd) == 0 && SyncDirectoryOf(native);
  if (!ok) {
    if (::ftruncate(fd, st.st_size) == 0) ::fdatasync(fd);
    return false;
  }
#if defined(__linux__)
  // Started now, the write-back allocates the bytes' blocks in the file
  // system's running transaction, which the next flush on the disk commits.
  ::sync_file_range(fd, st.st_size, static_cast<off_t>(data.size()), SYNC_FILE_RANGE_WRITE);
#endif
  flush.handle_ = file.release();
  return true;
}

bool TruncateDurably(const char* path, std::uint64_t size) {
  const std::string native = NativePath(path);
  const Descriptor file(::open(native.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st;
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::ftruncate(file.get(), static_cast<off_t>(size)) == 0 && ::fdatasync(file.get()) == 0;
}

bool ReplaceFileDurably(const char* from, const char* to) {
  const std::string target = NativePath(to);
  return ::rename(NativePath(from).c_str(), target.c_str()) == 0 && SyncDirectoryOf(target);
}

bool MakeDirectory(const char* path) {
  const std::string native = NativePath(path);
  if (native.empty()) return false;
  struct stat st;
  if (::stat(native.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (::mkdir(native.c_str(), 0755) != 0 && errno != EEXIST) return false;
  if (::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return SyncDirectoryOf(native);
}

bool RemoveFile(const char* path) {
  const std::string native = NativePath(path);
  return ::unlink(native.c_str()) == 0 || errno == ENOENT;
}

}  // namespace platform

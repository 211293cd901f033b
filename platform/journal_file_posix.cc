#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/code_page.h"
#include "platform/file_version_posix.h"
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

// The file at |path| opened to append to, created when missing (|created|);
// -1 when it cannot be.  |native| receives its native path.
int OpenForAppend(const char* path, std::string& native, bool& created) {
  native = NativePath(path);
  if (native.empty()) return -1;
  // Read too, for OpenLog::ZeroAt.
  int fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    created = fd >= 0;
  }
  return fd;
}

bool WriteAllAt(int fd, std::string_view data, off_t at) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return true;
}

constexpr std::size_t kZerosAtOnce = std::size_t{64} << 10;

// Writes zeros over the bytes [from, to) of |fd|.
bool WriteZeros(int fd, off_t from, off_t to) {
  static const std::string zeros(kZerosAtOnce, '\0');
  while (from < to) {
    const std::size_t n = static_cast<std::size_t>(std::min<off_t>(to - from, static_cast<off_t>(zeros.size())));
    if (!WriteAllAt(fd, std::string_view(zeros.data(), n), from)) return false;
    from += static_cast<off_t>(n);
  }
  return true;
}

// Whether every flush of a file on the file system of |fd| flushes the
// whole disk's cache after it was asked for: ext4's does, either by the
// commit it waits for or by a flush of its own; others (a network file
// system, one that writes every block anew) are not counted on.
bool FlushesWholeDisk(int fd) {
#if defined(__linux__)
  constexpr long kExt4Magic = 0xEF53;
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == kExt4Magic;
#else
  (void)fd;
  return false;
#endif
}

}  // namespace

bool OpenLog::ZeroAt(std::uint64_t offset) const {
  if (handle_ < 0) return false;
  char byte = 1;
  ssize_t n;
  do {
    n = ::pread(static_cast<int>(handle_), &byte, 1, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n == 0 || (n == 1 && byte == 0);
}

void OpenLog::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
  flushed_ = 0;
}

PendingFlush::~PendingFlush() { Close(); }

void PendingFlush::Close() {
  if (handle_ >= 0 && owned_) ::close(static_cast<int>(handle_));
  handle_ = -1;
  owned_ = true;
  log_ = nullptr;
  carriable_ = carried_ = false;
}

bool PendingFlush::BeforeFlushOf(std::intptr_t file) {
  if (handle_ < 0 || !carriable_) return false;
  struct stat st;
  if (::fstat(static_cast<int>(file), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != device_) return false;
#if defined(__linux__)
  // Written to the disk (not only its cache) when it returns.
  return ::sync_file_range(static_cast<int>(handle_), static_cast<off_t>(from_), static_cast<off_t>(to_ - from_),
                           SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0;
#else
  return false;
#endif
}

bool PendingFlush::Finish() {
  if (handle_ < 0) return true;
  if (carried_) {
    Close();
    return true;
  }
  const bool flushed = ::fdatasync(static_cast<int>(handle_)) == 0;
  // The file's bytes and blocks are on disk now, as far as it reached.
  if (flushed && log_ != nullptr && log_->handle_ == handle_) log_->flushed_ = file_end_;
  Close();
  return flushed;
}

bool AppendUnflushed(const char* path, std::string_view data, std::uint64_t& size_before, PendingFlush& flush,
                     OpenLog* log, FileVersion* after, const LogEnd* end) {
  flush.Close();
  size_before = 0;
  if (after != nullptr) *after = FileVersion{};
  const bool kept = log != nullptr && log->handle_ >= 0;
  bool created = false;
  std::string native;
  Descriptor opened(kept ? -1 : OpenForAppend(path, native, created));
  const int fd = kept ? static_cast<int>(log->handle_) : opened.get();
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (end != nullptr && end->at > static_cast<std::uint64_t>(st.st_size))) {
    if (kept) log->Close();
    return false;
  }
  // A file cut shorter than its holder's flush left it (by hand) may have
  // lost the blocks that flush put on disk.
  if (kept && static_cast<std::uint64_t>(st.st_size) < log->flushed_) log->flushed_ = 0;
  const off_t at = end != nullptr ? static_cast<off_t>(end->at) : st.st_size;
  const off_t bytes_end = at + static_cast<off_t>(data.size());
  // A file that grows keeps |room| zeros past the bytes, written with them.
  const off_t file_end = bytes_end > st.st_size && end != nullptr ? bytes_end + static_cast<off_t>(end->room)
                                                                   : std::max<off_t>(bytes_end, st.st_size);
  size_before = static_cast<std::uint64_t>(at);
  const off_t written_end = std::max<off_t>(bytes_end, st.st_size);
  bool ok = WriteAllAt(fd, data, at) && (file_end <= written_end || WriteZeros(fd, written_end, file_end));
  if (ok && created) ok = ::fdatasync(fd) == 0 && SyncDirectoryOf(native);
  if (!ok) {
    const bool undone = ::ftruncate(fd, st.st_size) == 0 && WriteZeros(fd, at, std::min<off_t>(bytes_end, st.st_size));
    if (undone) ::fdatasync(fd);
    if (kept) log->Close();
    return false;
  }
#if defined(__linux__)
  // Started now, the write-back is done or under way when the flushes of
  // the caller's next save come (a grown file's new blocks are allocated in
  // the file system's running transaction, which the next flush commits).
  const off_t grown_end = file_end > written_end ? file_end : bytes_end;  // with the zeros written
  ::sync_file_range(fd, at, grown_end - at, SYNC_FILE_RANGE_WRITE);
#endif
  struct stat now;
  if (after != nullptr && ::fstat(fd, &now) == 0) *after = VersionOfStat(now);
  if (log != nullptr && !kept) {
    log->handle_ = opened.release();
    log->device_ = static_cast<std::uint64_t>(st.st_dev);
    log->inode_ = static_cast<std::uint64_t>(st.st_ino);
    log->flushed_ = created ? static_cast<std::uint64_t>(file_end) : 0;
    log->flushes_whole_disk_ = FlushesWholeDisk(static_cast<int>(log->handle_));
  }
  flush.handle_ = log != nullptr ? log->handle_ : opened.release();
  flush.owned_ = log == nullptr;
  flush.log_ = log;
  flush.from_ = static_cast<std::uint64_t>(at);
  flush.to_ = static_cast<std::uint64_t>(bytes_end);
  flush.file_end_ = static_cast<std::uint64_t>(file_end);
  flush.device_ = static_cast<std::uint64_t>(st.st_dev);
  // Over zeros already on disk with their blocks, nothing but the bytes
  // changes: the file's size and blocks are as that flush left them.
  flush.carriable_ = log != nullptr && log->flushes_whole_disk_ && !created && file_end == st.st_size &&
                     static_cast<std::uint64_t>(bytes_end) <= log->flushed_;
  return true;
}

bool TruncateDurably(const char* path, std::uint64_t size) {
  const std::string native = NativePath(path);
  const Descriptor file(::open(native.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st;
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Zeros over what is cut, where the file keeps them: its blocks stay.
  return WriteZeros(file.get(), static_cast<off_t>(size), st.st_size) && ::fdatasync(file.get()) == 0;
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

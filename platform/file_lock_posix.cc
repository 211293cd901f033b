// Open-file-description locks: held by the open file, so threads of one
// process exclude each other as processes do, and closing another
// descriptor of the same file does not drop them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/code_page.h"
#include "platform/path_case.h"
#include "platform/file_failure.h"
#include "platform/file_lock.h"
#include "platform/save_count_bytes.h"

namespace platform {
namespace {

bool SetLock(int fd, short type, bool* conflict) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 1;  // the first byte: the save count after it stays readable
  while (::fcntl(fd, F_OFD_SETLK, &request) != 0) {
    if (errno == EINTR) continue;
    if (conflict != nullptr) *conflict = errno == EAGAIN || errno == EACCES;
    return false;
  }
  return true;
}

// Reads the save count's bytes of |fd|; false when they cannot be read.
bool ReadCountAt(int fd, std::uint64_t& count) {
  unsigned char bytes[kSaveCountBytes];
  std::size_t got = 0;
  while (got < kSaveCountBytes) {
    const ssize_t n = ::pread(fd, bytes + got, kSaveCountBytes - got, static_cast<off_t>(kSaveCountOffset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return DecodeSaveCount(bytes, got, count);
}

}  // namespace

SaveCount ReadSaveCount(const char* path) {
  SaveCount count;
  count.read_at_ns = WallClockNs();
  const std::string spelled = CodePageToUtf8(path ? path : "");
  if (spelled.empty()) return count;
  int fd = ::open(spelled.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) fd = ::open(MatchPathCase(spelled).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // No lock file: no save has raised a count here yet.
    count.known = errno == ENOENT;
    return count;
  }
  struct stat st;
  count.known = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadCountAt(fd, count.value);
  ::close(fd);
  return count;
}

SaveCount FileLock::CurrentSaveCount() const {
  SaveCount count;
  count.read_at_ns = WallClockNs();
  count.known = IsOpen() && ReadCountAt(static_cast<int>(handle_), count.value);
  return count;
}

bool FileLock::RaiseSaveCount(std::uint64_t& count) {
  if (!held_) return false;
  const int fd = static_cast<int>(handle_);
  std::uint64_t now = 0;
  errno = 0;
  if (!ReadCountAt(fd, now)) {
    NoteFileFailure(FileStep::kWriteSaveCount, path_.c_str(), errno != 0 ? errno : EINVAL);
    return false;
  }
  unsigned char bytes[kSaveCountBytes];
  EncodeSaveCount(now + 1, bytes);
  std::size_t put = 0;
  while (put < kSaveCountBytes) {
    const int fault = InjectedFileFault(FileStep::kWriteSaveCount, path_.c_str());
    const ssize_t n = fault != 0 ? -1
                                 : ::pwrite(fd, bytes + put, kSaveCountBytes - put,
                                            static_cast<off_t>(kSaveCountOffset + put));
    if (fault != 0) errno = fault;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      NoteFileFailure(FileStep::kWriteSaveCount, path_.c_str(), n == 0 ? EIO : errno);
      return false;
    }
    put += static_cast<std::size_t>(n);
  }
  count = now + 1;
  return true;
}

bool FileLock::Open(const char* path) {
  Close();
  const std::string spelled = CodePageToUtf8(path ? path : "");
  if (spelled.empty()) return false;
  constexpr int kFlags = O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  // A lock file is made once and stays: the path as spelled, the usual
  // case, opens it at once.  Only a name that is not there is matched
  // against its directory in another case, and made when none matches.
  int fd = -1;
  if (const int fault = InjectedFileFault(FileStep::kOpenLockFile, path)) {
    errno = fault;
  } else {
    fd = ::open(spelled.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) fd = ::open(MatchPathCase(spelled).c_str(), kFlags | O_CREAT, 0644);
  }
  if (fd < 0) {
    NoteFileFailure(FileStep::kOpenLockFile, path, errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    NoteFileFailure(FileStep::kOpenLockFile, path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    ::close(fd);
    return false;
  }
  handle_ = fd;
  path_ = path;
  return true;
}

bool FileLock::TryLock() {
  if (!IsOpen()) return false;
  if (held_) return true;
  bool conflict = false;
  if (SetLock(static_cast<int>(handle_), F_WRLCK, &conflict)) {
    held_ = true;
    return true;
  }
  // Anything but someone else's hold will not pass by waiting.
  if (!conflict) {
    NoteFileFailure(FileStep::kLock, path_.c_str(), errno);
    Close();
  }
  return false;
}

void FileLock::Unlock() {
  if (!held_) return;
  SetLock(static_cast<int>(handle_), F_UNLCK, nullptr);
  held_ = false;
}

void FileLock::Close() {
  Unlock();
  if (IsOpen()) ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

}  // namespace platform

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
#include "platform/file_lock.h"

namespace platform {
namespace {

bool SetLock(int fd, short type, bool* conflict) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;  // the whole file
  while (::fcntl(fd, F_OFD_SETLK, &request) != 0) {
    if (errno == EINTR) continue;
    if (conflict != nullptr) *conflict = errno == EAGAIN || errno == EACCES;
    return false;
  }
  return true;
}

}  // namespace

bool FileLock::Open(const char* path) {
  Close();
  const std::string spelled = CodePageToUtf8(path ? path : "");
  if (spelled.empty()) return false;
  constexpr int kFlags = O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  // A lock file is made once and stays: the path as spelled, the usual
  // case, opens it at once.  Only a name that is not there is matched
  // against its directory in another case, and made when none matches.
  int fd = ::open(spelled.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) fd = ::open(MatchPathCase(spelled).c_str(), kFlags | O_CREAT, 0644);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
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
  if (!conflict) Close();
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

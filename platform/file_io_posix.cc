// Whole-file I/O on POSIX; paths are converted from the code page to UTF-8.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/code_page.h"
#include "platform/file_failure.h"
#include "platform/file_io.h"
#include "platform/file_version_posix.h"
#include "platform/journal_file.h"
#include "platform/path_case.h"

namespace platform {
namespace {

// Fails |step| of |path| with the error a test injects (errno then set),
// else gives what |call| gives.
template <typename Call>
auto Step(FileStep step, const char* path, Call call) -> decltype(call()) {
  if (const int error = InjectedFileFault(step, path)) {
    errno = error;
    return -1;
  }
  return call();
}

// Notes that |step| of |path| failed with the errno of now, and gives false.
bool Failed(FileStep step, const char* path) {
  NoteFileFailure(step, path, errno);
  return false;
}

bool WriteAll(int fd, std::string_view data, const char* path) {
  while (!data.empty()) {
    const ssize_t n = Step(FileStep::kWriteTemporary, path, [&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::atomic<bool (*)(const char*)> g_flush_hook{nullptr};

// Flushes the directory that holds |path|, so that a rename in it is
// durable; false when the flush failed.
bool SyncParentDirectory(const std::string& path) {
  const size_t cut = path.rfind('/');
  const std::string dir = cut == std::string::npos ? "." : (cut == 0 ? "/" : path.substr(0, cut));
  if (auto hook = g_flush_hook.load(std::memory_order_acquire); hook != nullptr && !hook(dir.c_str())) return false;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

std::atomic<unsigned> g_temp_counter{0};

// Temporary files are named <target>.tmp.<host>.<process>.<n>: unique among
// the processes of every host that shares the directory.
constexpr char kTemporaryInfix[] = ".tmp.";

// "<host>.<process>"; the host name keeps letters, digits and '-' only.
const std::string& TemporaryTag() {
  static const std::string tag = [] {
    char name[256] = {};
    std::string host;
    if (::gethostname(name, sizeof(name) - 1) == 0) {
      for (const char* c = name; *c != '\0' && host.size() < 64; ++c) {
        const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-';
        host += plain ? *c : '_';
      }
    }
    if (host.empty()) host = "host";
    return host + "." + std::to_string(::getpid());
  }();
  return tag;
}
std::atomic<void (*)(const char*)> g_access_hook{nullptr};

void RunAccessHook(const char* path) {
  if (auto hook = g_access_hook.load(std::memory_order_acquire)) hook(path);
}
std::atomic<void (*)(const char*)> g_saved_hook{nullptr};

void RunSavedHook(const char* path) {
  if (auto hook = g_saved_hook.load(std::memory_order_acquire)) hook(path);
}

}  // namespace

void SetFileAccessHookForTesting(void (*hook)(const char* path)) {
  g_access_hook.store(hook, std::memory_order_release);
}

void SetFileSavedHookForTesting(void (*hook)(const char* path)) {
  g_saved_hook.store(hook, std::memory_order_release);
}

bool ReadWholeFile(const char* path, std::string& out, FileVersion* version, std::uint64_t max_bytes) {
  RunAccessHook(path);
  out.clear();
  if (version != nullptr) *version = FileVersion{};
  const std::string native = MatchPathCase(platform::CodePageToUtf8(path ? path : ""));
  // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever.
  const int fd = Step(FileStep::kOpen, path, [&] { return ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
  if (fd < 0) return Failed(FileStep::kOpen, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    Failed(FileStep::kOpen, path);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    NoteFileFailure(FileStep::kOpen, path, S_ISREG(st.st_mode) ? EFBIG : EINVAL);
    ::close(fd);
    return false;
  }
  out.clear();
  // One byte more than the file holds, so that the read which finds its end
  // has room and the buffer never grows (a growth would copy the whole file).
  out.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  bool ok = true;
  while (true) {
    if (got == out.size()) out.resize(out.size() + 4096);  // the file may have grown
    const ssize_t n = Step(FileStep::kRead, path, [&] { return ::read(fd, out.data() + got, out.size() - got); });
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = Failed(FileStep::kRead, path);
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got > max_bytes) {  // it grew past the limit while it was read
      NoteFileFailure(FileStep::kRead, path, EFBIG);
      ok = false;
      break;
    }
  }
  if (ok && version != nullptr) {
    // The bytes belong to the version only if the file did not change while it was read.
    struct stat after;
    const FileVersion before = VersionOfStat(st);
    if (::fstat(fd, &after) == 0 && VersionOfStat(after) == before && before.size == got) *version = before;
  }
  ::close(fd);
  out.resize(ok ? got : 0);
  return ok;
}

void SetDirectoryFlushHookForTesting(bool (*hook)(const char* directory)) {
  g_flush_hook.store(hook, std::memory_order_release);
}

bool WriteFileAtomically(const char* path, std::string_view data) {
  return SaveFileAtomically(path, data) != SaveResult::kFailed;
}

SaveResult SaveFileAtomically(const char* path, std::string_view data, PendingFlush* carried) {
  RunAccessHook(path);
  const std::string target = MatchPathCase(platform::CodePageToUtf8(path ? path : ""));
  if (target.empty()) return SaveResult::kFailed;
  const std::string temp = target + kTemporaryInfix + TemporaryTag() + "." +
                           std::to_string(g_temp_counter.fetch_add(1, std::memory_order_relaxed));
  const int fd =
      Step(FileStep::kCreateTemporary, path, [&] { return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); });
  if (fd < 0) {
    Failed(FileStep::kCreateTemporary, path);
    return SaveResult::kFailed;
  }
  bool ok = WriteAll(fd, data, path) || Failed(FileStep::kWriteTemporary, path);
  // The append |carried| names is written to the disk before this flush,
  // which then carries it.
  const bool carries = ok && carried != nullptr && carried->BeforeFlushOf(fd);
  ok = ok && (Step(FileStep::kFlushTemporary, path, [&] { return ::fsync(fd); }) == 0 ||
              Failed(FileStep::kFlushTemporary, path));
  if (ok && carries) carried->Carried();
  // The descriptor is closed whatever a test makes of the close.
  const int close_fault = InjectedFileFault(FileStep::kCloseTemporary, path);
  const bool closed = ::close(fd) == 0 && close_fault == 0;
  if (close_fault != 0) errno = close_fault;
  ok = ok && (closed || Failed(FileStep::kCloseTemporary, path));
  ok = ok && (Step(FileStep::kRename, path, [&] { return ::rename(temp.c_str(), target.c_str()); }) == 0 ||
              Failed(FileStep::kRename, path));
  if (!ok) {
    ::unlink(temp.c_str());
    return SaveResult::kFailed;
  }
  const bool flushed = SyncParentDirectory(target);
  RunSavedHook(path);
  return flushed ? SaveResult::kDurable : SaveResult::kNotFlushed;
}

int RemoveStaleTemporaries(const char* target) {
  const std::string native = MatchPathCase(platform::CodePageToUtf8(target ? target : ""));
  const size_t cut = native.rfind('/');
  const std::string dir = cut == std::string::npos ? "." : (cut == 0 ? "/" : native.substr(0, cut));
  const std::string prefix = (cut == std::string::npos ? native : native.substr(cut + 1)) + kTemporaryInfix;
  if (prefix.size() == sizeof(kTemporaryInfix) - 1) return 0;  // no file name
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(::dirfd(listing), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

std::FILE* OpenFile(const char* path, const char* mode) {
  return std::fopen(MatchPathCase(platform::CodePageToUtf8(path ? path : "")).c_str(), mode);
}

}  // namespace platform

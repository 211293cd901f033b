// Whole-file I/O on Windows: paths are converted from the code page to UTF-16
// and handed to the wide calls.
#include <atomic>
#include <cstdio>
#include <string>

#include "platform/code_page_windows.h"
#include "platform/file_failure.h"
#include "platform/file_io.h"

namespace platform {
namespace {

std::atomic<unsigned> g_temp_counter{0};

constexpr wchar_t kTemporaryInfix[] = L".tmp.";

// "<host>.<process>"; the host name keeps letters, digits and '-' only.
const std::wstring& TemporaryTag() {
  static const std::wstring tag = [] {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    std::wstring host;
    if (GetComputerNameW(name, &length)) {
      for (DWORD i = 0; i < length && host.size() < 64; ++i) {
        const wchar_t c = name[i];
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-';
        host += plain ? c : L'_';
      }
    }
    if (host.empty()) host = L"host";
    return host + L"." + std::to_wstring(GetCurrentProcessId());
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

// Closes the handle when the scope ends.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() { Close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  bool Close() {
    if (!Valid()) return true;
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

bool WriteAll(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

// Renames |temp| over |target|; the write-through rename returns once the
// new directory entry is on disk.  Windows refuses to replace a file while
// someone else has it open (a reader outside the catalogue lock, a virus
// scanner); such holds are short, so the rename is tried again, up to 200
// times a millisecond apart.
bool ReplaceWithTemporary(const std::wstring& temp, const std::wstring& target) {
  constexpr int kTries = 200;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    if (!held || attempt == kTries) return false;
    Sleep(1);
  }
}

}  // namespace

void SetFileAccessHookForTesting(void (*hook)(const char* path)) {
  g_access_hook.store(hook, std::memory_order_release);
}

void SetFileSavedHookForTesting(void (*hook)(const char* path)) {
  g_saved_hook.store(hook, std::memory_order_release);
}

namespace {

// Notes that |step| of |path| failed with |error| (the thread's last error
// unless given), and gives false.
bool NoteFailure(FileStep step, const char* path, DWORD error = GetLastError()) {
  NoteFileFailure(step, path, static_cast<int>(error));
  return false;
}

}  // namespace

bool ReadWholeFile(const char* path, std::string& out, FileVersion* version, std::uint64_t max_bytes) {
  RunAccessHook(path);
  out.clear();
  if (version != nullptr) *version = FileVersion{};  // not told here: every read is checked afresh
  // A directory cannot be opened this way, so only a file is read.
  FileHandle file(CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return NoteFailure(FileStep::kOpen, path);
  // A pipe, a console or another device is not read: a read of one may wait.
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) return NoteFailure(FileStep::kOpen, path, ERROR_INVALID_FUNCTION);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) return NoteFailure(FileStep::kOpen, path);
  if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) return NoteFailure(FileStep::kOpen, path, ERROR_FILE_TOO_LARGE);
  out.clear();
  // One byte more than the file holds, so that the read which finds its end
  // has room and the buffer never grows (a growth would copy the whole file).
  out.resize(static_cast<size_t>(size.QuadPart) + 1);
  size_t got = 0;
  while (true) {
    if (got == out.size()) out.resize(out.size() + 4096);  // the file may have grown
    const size_t room = out.size() - got;
    const DWORD chunk = room > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room);
    DWORD read = 0;
    if (!ReadFile(file.Get(), out.data() + got, chunk, &read, nullptr)) {
      out.clear();
      return NoteFailure(FileStep::kRead, path);
    }
    if (read == 0) break;
    got += read;
    if (got > max_bytes) {  // it grew past the limit while it was read
      out.clear();
      return false;
    }
  }
  out.resize(got);
  return true;
}

// The write-through rename flushes the directory entry with it: there is
// no separate flush for a test to fail.
void SetDirectoryFlushHookForTesting(bool (*)(const char*)) {}

bool WriteFileAtomically(const char* path, std::string_view data) {
  return SaveFileAtomically(path, data) != SaveResult::kFailed;
}

// An append that |carried| names was flushed as it was written here.
SaveResult SaveFileAtomically(const char* path, std::string_view data, PendingFlush*) {
  RunAccessHook(path);
  const std::wstring target = WidePath(path);
  if (target.empty()) return SaveResult::kFailed;
  const std::wstring temp = target + kTemporaryInfix + TemporaryTag() + L"." +
                            std::to_wstring(g_temp_counter.fetch_add(1, std::memory_order_relaxed));
  FileHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    NoteFailure(FileStep::kCreateTemporary, path);
    return SaveResult::kFailed;
  }
  bool ok = WriteAll(file.Get(), data) || NoteFailure(FileStep::kWriteTemporary, path);
  ok = ok && (FlushFileBuffers(file.Get()) || NoteFailure(FileStep::kFlushTemporary, path));
  const bool closed = file.Close();
  ok = ok && (closed || NoteFailure(FileStep::kCloseTemporary, path));
  ok = ok && (ReplaceWithTemporary(temp, target) || NoteFailure(FileStep::kRename, path));
  if (!ok) {
    DeleteFileW(temp.c_str());
    return SaveResult::kFailed;
  }
  RunSavedHook(path);
  return SaveResult::kDurable;
}

int RemoveStaleTemporaries(const char* target) {
  const std::wstring native = WidePath(target);
  if (native.empty()) return 0;
  const size_t cut = native.find_last_of(L"\\/");
  const std::wstring dir = cut == std::wstring::npos ? std::wstring() : native.substr(0, cut + 1);
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((native + kTemporaryInfix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int removed = 0;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
    if (DeleteFileW((dir + found.cFileName).c_str())) ++removed;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return removed;
}

std::FILE* OpenFile(const char* path, const char* mode) {
  const std::string ascii_mode(mode ? mode : "");
  const std::wstring wide_mode(ascii_mode.begin(), ascii_mode.end());
  return _wfopen(WidePath(path).c_str(), wide_mode.c_str());
}

}  // namespace platform

// The append-only file on Windows: writes go through FlushFileBuffers, and
// a new file's entry and a new directory are written through by the system.
#include <string>

#include "platform/code_page_windows.h"
#include "platform/journal_file.h"

namespace platform {
namespace {

// Closes the handle when the scope ends.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (Valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

HANDLE OpenForWriting(const char* path, DWORD disposition) {
  return CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool CutAt(HANDLE file, std::uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file) && FlushFileBuffers(file);
}

}  // namespace

// Never holds a handle here (see the header): nothing to close.
void OpenLog::Close() { handle_ = -1; }

bool OpenLog::ZeroAt(std::uint64_t) const { return false; }

PendingFlush::~PendingFlush() { Close(); }

void PendingFlush::Close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

// The flush is made with the append: nothing is left for another to carry.
bool PendingFlush::BeforeFlushOf(std::intptr_t) { return false; }

bool PendingFlush::Finish() {
  if (handle_ == -1) return true;
  const bool flushed = FlushFileBuffers(reinterpret_cast<HANDLE>(handle_)) != 0;
  Close();
  return flushed;
}

bool AppendUnflushed(const char* path, std::string_view data, std::uint64_t& size_before, PendingFlush& flush,
                     OpenLog* log, FileVersion* after, const LogEnd* end) {
  // The file is opened and closed at every append: an open handle would
  // hold up another process's rename over it.
  if (log != nullptr) log->Close();
  if (after != nullptr) *after = FileVersion{};
  flush.Close();
  size_before = 0;
  Handle file(OpenForWriting(path, OPEN_ALWAYS));
  if (!file.Valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) return false;
  // Over the zeros a log keeps past its last line, or at the file's end.
  const std::uint64_t old_size = static_cast<std::uint64_t>(size.QuadPart);
  if (end != nullptr && end->at > old_size) return false;
  size_before = end != nullptr ? end->at : old_size;
  const std::uint64_t bytes_end = size_before + data.size();
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size_before);
  bool ok = SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) != 0;
  while (ok && !data.empty()) {
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    ok = WriteFile(file.get(), data.data(), chunk, &written, nullptr) && written != 0;
    if (ok) data.remove_prefix(written);
  }
  // A file that grows keeps |room| zeros past the bytes: the system fills
  // what a file is extended by with zeros.
  if (ok && end != nullptr && end->room != 0 && bytes_end > old_size) {
    LARGE_INTEGER room_end{};
    room_end.QuadPart = static_cast<LONGLONG>(bytes_end + end->room);
    ok = SetFilePointerEx(file.get(), room_end, nullptr, FILE_BEGIN) && SetEndOfFile(file.get());
  }
  if (!ok) {
    CutAt(file.get(), size_before);
    return false;
  }
  // No write-back is started here without a flush: the flush is made now,
  // and the file closed, so that no handle stays open past this call (a
  // thread left without its destructors would keep it for good).
  if (!FlushFileBuffers(file.get())) {
    CutAt(file.get(), size_before);
    return false;
  }
  return true;
}

bool TruncateDurably(const char* path, std::uint64_t size) {
  const Handle file(OpenForWriting(path, OPEN_EXISTING));
  return file.Valid() && GetFileType(file.get()) == FILE_TYPE_DISK && CutAt(file.get(), size);
}

bool ReplaceFileDurably(const char* from, const char* to) {
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool MakeDirectory(const char* path) {
  const std::wstring wide = WidePath(path);
  if (wide.empty()) return false;
  if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool RemoveFile(const char* path) {
  return DeleteFileW(WidePath(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace platform

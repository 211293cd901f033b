/*
 * Keeps one record per thread of the last file step that failed, and a test hook shared by all
 * threads. NoteFileFailure overwrites the record with plain values; LastFileFailure builds the
 * strings and the system's text only when asked, and leaves the record set.
 */
#include "platform/file_failure.h"

#include <atomic>
#include <cstring>
#include <optional>

namespace platform {
namespace {

// What a failure noted, kept trivially destructible: a thread-local object
// with a destructor of its own is destroyed at the thread's exit, which not
// every C runtime the plug-in runs on does soundly.
struct Noted {
  // Says whether the other fields count; clearing resets this alone and leaves them stale.
  bool set;
  FileStep step;
  int error;
  char path[kMaxNotedPathBytes + 1];
};
thread_local Noted t_noted{};
std::atomic<int (*)(FileStep, const char*)> g_fault_hook{nullptr};

}  // namespace

const char* FileStepName(FileStep step) {
  switch (step) {
    case FileStep::kOpen: return "open";
    case FileStep::kRead: return "read";
    case FileStep::kCreateTemporary: return "create the temporary file of";
    case FileStep::kWriteTemporary: return "write the temporary file of";
    case FileStep::kFlushTemporary: return "flush the temporary file of";
    case FileStep::kCloseTemporary: return "close the temporary file of";
    case FileStep::kRename: return "rename the temporary file over";
    case FileStep::kOpenLockFile: return "open the lock file";
    case FileStep::kLock: return "lock the lock file";
    case FileStep::kWriteSaveCount: return "write the save count of the lock file";
  }
  return "use";
}

void NoteFileFailure(FileStep step, const char* path, int error) {
  t_noted.set = true;
  t_noted.step = step;
  t_noted.error = error;
  // At most 1024 bytes are read, so the terminator fits at index 1024 at the latest. A null path
  // is noted as empty, and the cut may split a multi-byte character.
  const std::size_t length = path != nullptr ? strnlen(path, kMaxNotedPathBytes) : 0;
  if (length > 0) std::memcpy(t_noted.path, path, length);
  t_noted.path[length] = '\0';
}

std::optional<FileFailure> LastFileFailure() {
  if (!t_noted.set) return std::nullopt;
  return FileFailure{t_noted.step, t_noted.path, SystemErrorText(t_noted.error)};
}

void ClearFileFailure() { t_noted.set = false; }

void SetFileFaultHookForTesting(int (*hook)(FileStep, const char*)) { g_fault_hook.store(hook); }

int InjectedFileFault(FileStep step, const char* path) {
  // Loaded once, so that a hook cleared by another thread after the null check is not called
  // through null.
  const auto hook = g_fault_hook.load(std::memory_order_acquire);
  return hook != nullptr ? hook(step, path) : 0;
}

}  // namespace platform

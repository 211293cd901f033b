#include "platform/file_failure.h"

#include <atomic>
#include <optional>
#include <utility>

namespace platform {
namespace {

thread_local std::optional<FileFailure> t_failure;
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
  t_failure = FileFailure{step, path != nullptr ? path : "", SystemErrorText(error)};
}

const FileFailure* LastFileFailure() { return t_failure ? &*t_failure : nullptr; }

void ClearFileFailure() { t_failure.reset(); }

void SetFileFaultHookForTesting(int (*hook)(FileStep, const char*)) { g_fault_hook.store(hook); }

int InjectedFileFault(FileStep step, const char* path) {
  const auto hook = g_fault_hook.load(std::memory_order_acquire);
  return hook != nullptr ? hook(step, path) : 0;
}

}  // namespace platform

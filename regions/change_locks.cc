#include "regions/change_locks.h"

#include <chrono>

#include "platform/file_stat.h"
#include "regions/catalogue_cache.h"
#include "regions/catalogue_save.h"

namespace rfe {

namespace {

int TriesUntil(LockBudget::Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LockBudget::Clock::now()).count();
  return left < 1 ? 1 : static_cast<int>(left);
}

void UnlockWriteOnFault(void* lock) { static_cast<CRegionsLock*>(lock)->UnlockWrite(); }
void CloseFileLockOnFault(void* lock) { static_cast<platform::FileLock*>(lock)->Close(); }

// Tells a batch that its save put the file in place, when the thread that
// saves leaves the save without returning (a throw, or a fault whose frames
// are left without their destructors) after it may have renamed the file:
// the file itself tells, since no one else changes it while the batch holds
// its locks.  On the heap, where its give-back finds it after a fault.
class SaveWatch {
 public:
  SaveWatch(const char* path, const platform::FileVersion& before, const WriteQueue::Batch& batch)
      : path_(path), before_(before), batch_(batch) {}

  void Resolve() {
    platform::FileVersion now;
    if (platform::StatFileVersion(path_.c_str(), now) && !(before_.known && now == before_)) batch_.MarkSaved();
  }
  static void ResolveOnFault(void* watch) { static_cast<SaveWatch*>(watch)->Resolve(); }

 private:
  const std::string path_;
  const platform::FileVersion before_;  // the file's version when the batch read it
  WriteQueue::Batch batch_;
};

}  // namespace

ChangeLocks::ChangeLocks(CatalogueSlot& slot, const char* path, LockBudget::Clock::time_point deadline)
    : lock_(slot.lock, TriesUntil(deadline)) {
  if (!lock_.Held()) return;
  lock_on_fault_.emplace(&UnlockWriteOnFault, &slot.lock);
  file_lock_ = std::make_unique<platform::FileLock>();  // on the heap, where its give-back finds it
  file_lock_on_fault_.emplace(&CloseFileLockOnFault, file_lock_.get());
  switch (platform::LockUntil(*file_lock_, SaveCountProbe::LockFileOf(path).c_str(), deadline)) {
    case platform::FileLockResult::kHeld:
      result_ = Result::kHeld;
      break;
    case platform::FileLockResult::kTimedOut:
      break;
    case platform::FileLockResult::kFailed:
      result_ = Result::kFailed;
      break;
  }
}

bool SaveHeld(CatalogueSlot& slot, const char* path, std::string_view text, const platform::FileVersion& before,
              platform::FileLock& lock_file, platform::FileVersion& saved, std::uint64_t& saves) {
  saved = platform::FileVersion{};
  if (!before.known || before != slot.clean_version) platform::RemoveStaleTemporaries(path);
  // The save count goes up before the file changes, so that a reader that
  // finds the new file finds the new count too; a save that then fails
  // costs other readers one read of the file, nothing more.
  if (!lock_file.RaiseSaveCount(saves)) return false;
  // Until the save returns: one left by a throw or a fault may have left
  // its temporary file.
  slot.clean_version = platform::FileVersion{};
  if (!SaveCatalogueFile(path, text)) {
    slot.clean_version = before;  // untouched, and the failed save left nothing beside it
    return false;
  }
  if (platform::StatFileVersion(path, saved)) slot.clean_version = saved;
  return true;
}

bool SaveBatch(CatalogueSlot& slot, const char* path, const std::string& text, const platform::FileVersion& before,
               platform::FileLock& lock_file, WriteQueue::Batch& batch, platform::FileVersion& saved,
               std::uint64_t& saves) {
  const auto watch = std::make_unique<SaveWatch>(path, before, batch);
  bool done = false;
  {
    const FaultRelease on_fault(&SaveWatch::ResolveOnFault, watch.get());
    try {
      done = SaveHeld(slot, path, text, before, lock_file, saved, saves);
    } catch (...) {
      watch->Resolve();
      throw;
    }
  }
  if (done) batch.MarkSaved();
  return done;
}

}  // namespace rfe

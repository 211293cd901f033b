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

// A give-back run after a fault, for the hold of a frame that is gone: the
// analysis cannot know that hold, so it does not look here.
void UnlockWriteOnFault(void* lock) NO_THREAD_SAFETY_ANALYSIS { static_cast<CRegionsLock*>(lock)->UnlockWrite(); }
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

ChangeLocks::ChangeLocks(CatalogueSlot& slot, const char* path) : slot_(slot), path_(path), lock_(slot.lock) {}

bool ChangeLocks::Take(LockBudget::Clock::time_point deadline) {
  if (!lock_.Take(TriesUntil(deadline))) return false;
  lock_on_fault_.emplace(&UnlockWriteOnFault, &slot_.lock);
  file_lock_ = std::make_unique<platform::FileLock>();  // on the heap, where its give-back finds it
  file_lock_on_fault_.emplace(&CloseFileLockOnFault, file_lock_.get());
  switch (platform::LockUntil(*file_lock_, SaveCountProbe::LockFileOf(path_).c_str(), deadline)) {
    case platform::FileLockResult::kHeld:
      return true;
    case platform::FileLockResult::kTimedOut:
      break;
    case platform::FileLockResult::kFailed:
      failed_ = true;
      break;
  }
  // Nothing stays held: the lock file goes first, then the write hold.
  file_lock_on_fault_.reset();
  file_lock_.reset();
  lock_on_fault_.reset();
  lock_.Release();
  return false;
}

bool SaveHeld(CatalogueSlot& slot, const char* path, std::string_view text, const platform::FileVersion& before,
              platform::FileLock& lock_file, platform::FileVersion& saved, std::uint64_t& saves,
              platform::PendingFlush* records) {
  saved = platform::FileVersion{};
  if (!before.known || before != slot.clean_version) platform::RemoveStaleTemporaries(path);
  // The save count goes up before the file changes, so that a reader that
  // finds the new file finds the new count too; a save that then fails
  // costs other readers one read of the file, nothing more.
  if (!lock_file.RaiseSaveCount(saves)) return false;
  // Until the save returns: one left by a throw or a fault may have left
  // its temporary file.
  slot.clean_version = platform::FileVersion{};
  if (!SaveCatalogueFile(path, text, records)) {
    slot.clean_version = before;  // untouched, and the failed save left nothing beside it
    return false;
  }
  if (platform::StatFileVersion(path, saved)) slot.clean_version = saved;
  return true;
}

bool SaveBatch(CatalogueSlot& slot, const char* path, const std::string& text, const platform::FileVersion& before,
               platform::FileLock& lock_file, WriteQueue::Batch& batch, platform::FileVersion& saved,
               std::uint64_t& saves, platform::PendingFlush& records) {
  const auto watch = std::make_unique<SaveWatch>(path, before, batch);
  bool done = false;
  {
    const FaultRelease on_fault(&SaveWatch::ResolveOnFault, watch.get());
    try {
      done = SaveHeld(slot, path, text, before, lock_file, saved, saves, &records);
    } catch (...) {
      watch->Resolve();
      throw;
    }
  }
  if (done) batch.MarkSaved();
  return done;
}

}  // namespace rfe

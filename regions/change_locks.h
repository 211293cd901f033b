// The change locks of a catalogue and the save made under them.
//
// A change to a catalogue holds two locks, taken in this order and given
// back in the reverse one: its entry's CRegionsLock for writing (which keeps
// this process's readers and other changes out) and then the advisory lock
// on "<catalogue>.lock" (SaveCountProbe::LockFileOf), which other server
// processes on the same depot take too.  ChangeLocks holds both, waits for
// them at most until the request's deadline, and gives back what it took on
// every road out of its scope: its destructor, a throw, or a fault whose
// frames are left without their destructors (common/fault_release.h).
//
// The lock file carries the save count (platform/file_lock.h) outside the
// byte range that is locked.  Only the holder of both locks saves the
// catalogue, and every save raises the count before the file changes, so
// that a reader that finds the new file finds the new count too
// (regions/catalogue_cache.h).
//
// Who may call what:
// - SaveHeld and SaveBatch only with both change locks of |slot| held (a
//   ChangeLocks whose Take gave true), passing its file_lock(); the
//   analysis checks the write hold (REQUIRES), the caller the lock file.
// - CatalogueSlot::clean_version and CatalogueSlot::history are read and
//   written only by that holder: GUARDED_BY the write hold
//   (regions/regions_lock.h).
// - Nothing here takes the read turn or the write queue's mutex; a batch's
//   writers wait on the queue while its leader holds these locks.
#ifndef REGIONS_CHANGE_LOCKS_H_
#define REGIONS_CHANGE_LOCKS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/fault_release.h"
#include "common/lock_budget.h"
#include "common/lock_holders.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/journal_file.h"
#include "platform/thread_annotations.h"
#include "regions/regions_lock.h"
#include "regions/write_queue.h"

namespace rfe {

// Both locks of a change to a catalogue: its own write hold, then the lock
// file, given back on every road out, also after a fault whose frames are
// left without their destructors (see common/fault_release.h).  A scoped
// capability: after a Take that gave true, |slot|.lock is held for writing
// for the analysis too, so that the fields it guards are reached only
// there.  The lock file is not a capability (it lives below these layers);
// SaveHeld and SaveBatch take the held file_lock() as their proof of it.
class SCOPED_CAPABILITY ChangeLocks {
 public:
  ChangeLocks(CatalogueSlot& slot, const char* path) EXCLUDES(slot.lock);
  ~ChangeLocks() RELEASE() {}  // the members give back, the lock file first
  ChangeLocks(const ChangeLocks&) = delete;
  ChangeLocks& operator=(const ChangeLocks&) = delete;

  // Takes both locks, waiting at most until |deadline|; true when both are
  // held.  On false nothing is held, and failed() tells a lock file that
  // could not be opened or locked at all from a wait that ran out.  Called
  // once.
  bool Take(LockBudget::Clock::time_point deadline) TRY_ACQUIRE(true);
  bool failed() const { return failed_; }
  // The lock file, held after a Take that gave true.
  platform::FileLock& file_lock() const { return *file_lock_; }

 private:
  CatalogueSlot& slot_;
  const char* const path_;
  // Given back in the reverse order: the lock file, then the write hold.
  WriteLockHolder<CRegionsLock> lock_;
  std::optional<FaultRelease> lock_on_fault_;
  std::unique_ptr<platform::FileLock> file_lock_;
  std::optional<FaultRelease> file_lock_on_fault_;
  bool failed_ = false;
};

// The durable save of |text| as the catalogue, by the holder of both its
// change locks, over the file found at |before| (unknown: none, or not
// known), after raising the save count of |lock_file| to |saves|.
// Temporary files that saves cut short by a crash left beside the
// file are removed first, unless the file is still the version this
// entry's own last save left with none beside it (CatalogueSlot::
// clean_version): no other save of the file runs while the lock file is
// held, so every such file is stale.  |saved| receives the version put in
// place (unknown when it cannot be told).  |records| as SaveCatalogueFile's.
bool SaveHeld(CatalogueSlot& slot, const char* path, std::string_view text, const platform::FileVersion& before,
              platform::FileLock& lock_file, platform::FileVersion& saved, std::uint64_t& saves,
              platform::PendingFlush* records = nullptr) REQUIRES(slot.lock);

// The durable save of the batch's |text| over the file at |before|; true
// when it is in place, and the batch is then marked saved.  Should the
// thread leave the save without returning (a throw, or a fault whose frames
// are left without their destructors) after it may have renamed the file,
// the file itself tells whether the batch was saved, since no one else
// changes it while the batch holds its locks.  |saved| and |records| as
// SaveHeld's.
bool SaveBatch(CatalogueSlot& slot, const char* path, const std::string& text, const platform::FileVersion& before,
               platform::FileLock& lock_file, WriteQueue::Batch& batch, platform::FileVersion& saved,
               std::uint64_t& saves, platform::PendingFlush& records) REQUIRES(slot.lock);

}  // namespace rfe

#endif  // REGIONS_CHANGE_LOCKS_H_

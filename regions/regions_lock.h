// The locks of the catalogues: one reader/writer lock for each project's
// Regions.json (keyed by platform::FileKey), so that a slow project delays
// only itself.  "get" reads under its catalogue's read hold; the writer that
// commits a batch of changes holds its write hold.  Every request waits at
// most about kRegionsLockTries milliseconds for all its locks together.
#ifndef REGIONS_REGIONS_LOCK_H_
#define REGIONS_REGIONS_LOCK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "regions/catalogue_registry.h"
#include "common/timed_rw_lock.h"
#include "platform/file_io.h"
#include "platform/orvelfc/ovstring.h"
#include "platform/thread_annotations.h"
#include "platform/win_types.h"
#include "regions/history_journal.h"
#include "regions/write_queue.h"

namespace rfe {

// A lock on a mutex and condition variables (CTimedRWLock): writers are
// served before later readers, waits are bounded at about one millisecond
// a try, nothing is held on time-out, and a waiter is handed the lock at
// once rather than after a sleep, which keeps writes flowing when many
// requests change catalogues at the same time.
// Each hold and waiting writer also counts in the totals of all catalogues,
// which can be read without visiting them.  A capability of the
// thread-safety analysis, as CTimedRWLock is; its holds are taken through
// ReadLockHolder and WriteLockHolder (common/lock_holders.h).
class CAPABILITY("catalogue lock") CRegionsLock {
 public:
  int LockRead(int tries) TRY_ACQUIRE_SHARED(0);
  int UnlockRead() RELEASE_SHARED();
  int LockWrite(int tries) TRY_ACQUIRE(0);
  int UnlockWrite() RELEASE();

  DWORD Writers() const { return lock_.Writers(); }
  DWORD Readers() const { return lock_.Readers(); }
  bool GuardHeld() const { return lock_.GuardHeld(); }

 private:
  CTimedRWLock lock_;
};

// What one catalogue has while anyone uses it.
struct CatalogueSlot {
  CRegionsLock lock;      // readers, or the leader of a batch, or a creation
  WriteQueue queue;       // the changes waiting for the lock
  // The version of the catalogue that this entry's last save put in place
  // with no temporary file of a save left beside it (saves cut short by a
  // crash leave theirs; see platform::RemoveStaleTemporaries).  The next
  // save looks for such files unless the file is still this version, so
  // they are removed by the first save of an entry and by the first after
  // another process (or anyone else) changed the file, not at every save.
  // Unknown while a save runs, so that a save left without returning (a
  // throw, a fault) has the next one look.  Written under |lock| held for
  // writing together with the lock file (regions/change_locks.h): their
  // holder is the only one that saves the catalogue.
  platform::FileVersion clean_version GUARDED_BY(lock);
  // What is known of the catalogue's history log, under the same holds as
  // |clean_version| (see regions/history_journal.h).
  HistoryState history GUARDED_BY(lock);
  // Set by a batch that left the history past its bounds; the request that
  // takes it back compacts the history (CompactHistoryIfDue).
  std::atomic<bool> compaction_due{false};
  // The read turn (regions/catalogue_read.h): one reader at a time reads
  // the file to fill the cache; the others wait for it (a mutex and a flag
  // rather than a timed mutex, whose timed lock the thread checker cannot
  // follow).  A reader that came while a read was under way answers that
  // read's text, which the file held during its own request, even when the
  // cache could not keep it.
  Mutex load_mutex;
  CondVar load_done;
  bool loading GUARDED_BY(load_mutex) = false;
  std::uint64_t loads GUARDED_BY(load_mutex) = 0;  // reads finished
  int sharers GUARDED_BY(load_mutex) = 0;          // readers waiting for a read
  std::shared_ptr<const std::string> loaded GUARDED_BY(load_mutex);  // the last read's text while wanted
};

class CRegionsLocks {
 public:
  using Handle = CatalogueRegistry<CatalogueSlot>::Handle;

  // The catalogue at code page |path|; its entry stays while the handle lives.
  Handle For(const char* path);

  // The same, for a request (a read or a change) that has just found the
  // catalogue's file at version |seen|: when that very file (device and
  // inode) was found or saved at |path| before, the key found then is taken
  // again, which spares looking the directory up.  A file lives in the
  // directory it was found in unless it is moved or linked into another, so
  // the key is For's own; after such a move the request goes through the
  // entry of the directory the file came from until the file is next
  // replaced.  What it reads or changes is the file's all the same: the
  // cache keeps texts by version, a version names the file itself, and a
  // change holds the catalogue's lock file, which its path names.  An
  // unknown |seen| is For(path).
  Handle For(const char* path, const platform::FileVersion& seen);

  // The change of entry |key| has just saved the catalogue at code page
  // |path|: |version| is the file its rename put there, in the directory
  // that |key| names.  The next For(path, version) takes |key| again
  // without looking the directory up, as when a read found that file.
  void Saved(const char* path, const platform::FileVersion& version, const std::string& key);

  // Totals over the catalogues, as CRegionsLock's counters: writers holding
  // or waiting, readers holding, and whether any inner mutex is taken.  The
  // first two take no lock and allocate nothing.
  DWORD Writers() const;
  DWORD Readers() const;
  bool GuardHeld() const;

 private:
  // The key each path was last found to have, with the file it held then.
  struct FoundKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string key;
  };
  static constexpr std::size_t kFoundKeysKept = 1024;
  // Looks a path up without making a string of it.
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
  };

  // Keeps |key| as the one found for |path| at |version|.
  void Remember(std::string_view path, const platform::FileVersion& version, std::string key)
      EXCLUDES(found_mutex_);

  mutable CatalogueRegistry<CatalogueSlot> slots_;
  Mutex found_mutex_;
  // At most kFoundKeysKept.
  std::unordered_map<std::string, FoundKey, PathHash, std::equal_to<>> found_ GUARDED_BY(found_mutex_);
};

extern CRegionsLocks g_RegionsLock;

constexpr int kRegionsLockTries = 5000;

// The answer when the lock was not had within its tries: "打开数据挂接数据库超时！".
COVString RegionsLockTimeoutMessage();

}  // namespace rfe

#endif  // REGIONS_REGIONS_LOCK_H_

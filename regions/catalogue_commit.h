// Committing changes to a catalogue: batches through the write queue, and
// the changes made under the change locks outside a batch (a new empty
// catalogue, the history's levelling and compaction).
//
// A change joins its catalogue's WriteQueue (regions/write_queue.h); the
// leader of a batch takes the change locks (regions/change_locks.h), reads
// the version on disk under them, claims the batch, applies its changes
// (regions/batch_apply.h), records them in the history and saves the
// result once, then hands each writer its outcome.  Every wait of one
// request shares one budget of about kRegionsLockTries milliseconds.
//
// What it owns: the count of catalogues whose history compaction is due
// (an atomic; a catalogue's own flag is CatalogueSlot::compaction_due) and
// the change budget tests may set (an atomic).  The batch's state is the
// write queue's; the catalogue's clean_version and history are the change
// locks' holder's.
//
// Invariants:
// - A batch is claimed only once both change locks are held and the
//   catalogue is read, so that a leader held up until then holds up no
//   follower past its deadline; an unclaimed batch gives every writer
//   kTimedOut.
// - A batch's changes are applied wholly or not at all: a save that fails
//   leaves the file and the cache as they were, the history's records of
//   the batch undone.
// - The cache is filled with the saved version only after its save is in
//   place, under the change locks.
//
// Who may call what while holding what:
// - Every function here is called with no lock of the catalogue held; each
//   takes the change locks itself and gives them back before it returns.
// - Causes of failures are logged once the locks are given back
//   (regions/failure_log.h); nothing of the host runs under them.
#ifndef REGIONS_CATALOGUE_COMMIT_H_
#define REGIONS_CATALOGUE_COMMIT_H_

#include <cstddef>
#include <string>

#include "platform/file_io.h"
#include "regions/write_queue.h"

namespace rfe {

struct HistoryNote;

// Applies |change| to the catalogue at |path| and saves the result (see
// regions/catalogue_save.h for when a save counts as done), in a batch with
// the changes that wait beside it.  The change sees the
// document as the file holds it (an empty object when the file cannot be
// read), after every earlier change of its batch.  It is applied wholly or
// not at all; a save that fails leaves the file and the cache as they were
// and gives every change of the batch kSaveFailed.  The cause of a file
// that could not be read or saved, or of a lock file that could not be
// opened, is logged (regions/failure_log.h) once the batch's locks are
// given back.  This returns once every
// lock of the batch is given back, or with kTimedOut at the end of the
// budget when the batch had not claimed the change by then (see
// regions/write_queue.h); a batch whose leader never returns leaves the
// change kTimedOut unless its save put the file in place.  |reapplicable|
// and |precondition| as WriteQueue::Submit's: a precondition is checked
// against the version read under the locks (the lock file included, so
// another process's change is seen), and one that fails gives
// kPreconditionFailed and leaves the change unapplied.  The result's tag is
// set as CommitResult says.  |seen|, when known, is the version the caller
// found at |path| just before: the catalogue's entry is then found as
// CRegionsLocks::For(path, seen) finds it, without looking the directory
// up when that file was found or saved there before.
// |note|, when given, is what the change fills for its record in the
// catalogue's history (see regions/history_journal.h), which is written
// before the save and whose failure fails the batch's save.
CommitResult CommitCatalogueChange(const char* path, const DocumentChange& change, bool reapplicable = true,
                                   const Precondition* precondition = nullptr,
                                   const platform::FileVersion& seen = platform::FileVersion{},
                                   HistoryNote* note = nullptr);

// Under the catalogue's change locks, records in its history a version
// that something else than this engine made (see
// regions/history_journal.h).  False when the locks were not had or the
// history could not be written.
bool LevelCatalogueHistory(const char* path);

// Compacts the history of the catalogue at |path| when a batch found it
// past its bounds (see regions/history_journal.h): the new log is made
// without the catalogue's locks, which are taken only to put it in place.
// Runs on the caller's thread; called after a change was answered.
void CompactHistoryIfDue(const char* path);

// Test hosts use this to give the changes submitted from now on a budget
// of |milliseconds| in place of kRegionsLockTries (0: kRegionsLockTries
// again), so that a test whose writers wait on each other for as long as
// the machine takes is decided by what they wait for, not by the clock.
void SetChangeBudgetForTesting(int milliseconds);

enum class CatalogueCreate { kReady, kTimedOut, kFailed };

// Writes |empty| to |path| unless something is there already, under the
// catalogue's locks: two processes or requests that both found no file
// never replace what the first of them wrote.  kReady when a catalogue is
// there afterwards.  On kFailed, |cause|, when given, receives the cause
// (regions/failure_log.h) for the caller to log.
CatalogueCreate CreateCatalogueIfMissing(const char* path, const std::string& empty, std::string* cause = nullptr);

// The changes to the catalogue at |path| that wait or run now.
std::size_t WaitingChanges(const char* path);

}  // namespace rfe

#endif  // REGIONS_CATALOGUE_COMMIT_H_

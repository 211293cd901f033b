// The catalogue engine: every read and change of a project's Regions.json.
//
// Each catalogue (keyed by platform::FileKey) has its own reader/writer
// lock with the behaviour of the former single lock (many readers or one
// writer, writers first, about kRegionsLockTries one-millisecond waits), so
// a slow project delays only itself.  Changes to one catalogue are committed
// in batches (see regions/write_queue.h) under that lock and under an
// advisory lock on "<catalogue>.lock", which other server processes on the
// same depot take too.  Every wait of one request shares one budget of about
// kRegionsLockTries milliseconds; when it runs out the request gets
// kTimedOut and holds nothing.  Contents are kept in a CatalogueCache
// (regions/catalogue_cache.h) between requests.
#ifndef REGIONS_CATALOGUE_STORE_H_
#define REGIONS_CATALOGUE_STORE_H_

#include <cstddef>
#include <memory>
#include <string>

#include "platform/file_io.h"
#include "platform/kept_file.h"
#include "regions/catalogue_cache.h"
#include "regions/write_queue.h"

namespace rfe {

enum class CatalogueRead { kRead, kTimedOut, kFailed };

// The catalogue at code page |path| as its answer text: UTF-8, checked to
// be one JSON object.  kFailed when the file is missing or does not hold
// one.  A version read before is answered from the cache after one stat;
// |seen|, when known, is the version the caller found just before, and a
// cached text of that version is answered without another.  |file|, when
// given, receives the open file of the version answered when |text| is
// that file's bytes as they are and at least kFileAnswerMinBytes long (see
// CatalogueCache::FileOf), else null.  |tag|, when given, receives the
// text's entity tag, kept with it in the cache.  A file that is there but
// cannot be read, or holds no catalogue, is logged with its cause
// (regions/failure_log.h) once the read hold is given back.
CatalogueRead ReadCatalogueText(const char* path, std::shared_ptr<const std::string>& text,
                                const platform::FileVersion& seen = platform::FileVersion{},
                                std::shared_ptr<const platform::KeptFile>* file = nullptr,
                                std::string* tag = nullptr);

// Shorter answers are copied from memory: below this, sending from a file
// saves less than it costs.
inline constexpr std::size_t kFileAnswerMinBytes = std::size_t{32} << 10;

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

// The cache every catalogue shares.
CatalogueCache& SharedCatalogueCache();

// The most bytes a catalogue's cache entries may take together.
std::size_t CatalogueCacheBudget();
// The largest catalogue file that is saved.
std::size_t CatalogueMaxBytes();

}  // namespace rfe

#endif  // REGIONS_CATALOGUE_STORE_H_

#include "regions/catalogue_store.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/cp_text.h"
#include "common/entity_tag.h"
#include "common/fault_release.h"
#include "common/lock_budget.h"
#include "common/lock_holders.h"
#include "common/plugin_log.h"
#include "common/plugin_settings.h"
#include "common/project_paths.h"
#include "platform/file_failure.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/file_stat.h"
#include "platform/journal_file.h"
#include "regions/batch_apply.h"
#include "regions/catalogue_save.h"
#include "regions/catalogue_text.h"
#include "regions/failure_log.h"
#include "regions/history_journal.h"
#include "regions/history_note.h"
#include "regions/regions_lock.h"

namespace rfe {

namespace {

// The catalogues whose compaction_due is set.
std::atomic<int> g_compactions_due{0};

// A file that keeps changing under a reader is read at most this often.
constexpr int kReadAttempts = 3;

int TriesUntil(LockBudget::Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LockBudget::Clock::now()).count();
  return left < 1 ? 1 : static_cast<int>(left);
}

// What the log says failed (regions/failure_log.h).
constexpr char8_t kCannotRead[] = u8"读取Regions.json失败";
constexpr char8_t kCannotSave[] = u8"保存Regions.json失败";
constexpr char8_t kCannotOpenLockFile[] = u8"打开Regions.json的锁文件失败";

// Reads the catalogue's text with the facts of the version it belongs to
// (its tag among them), and the cause of a failure into |failure|:
// the version found before the read is the version after it, or the read is
// repeated.  Null when the file is missing or holds no catalogue; the
// version is then not known.  When the file never held still, the last
// text read is given with an unknown version (used once, never kept).
std::shared_ptr<const std::string> ReadVersionedText(const char* path, VersionFacts& facts, FailureCause& failure) {
  std::string utf8;
  facts = VersionFacts{};
  platform::ClearFileFailure();
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    platform::FileVersion before, after;
    bool file_bytes = false;
    std::string fault;
    if (!platform::StatFileVersion(path, before)) {
      failure = {kCannotRead, DepotRelative(path) + ": no regular file there"};
      break;
    }
    if (!ReadJsonFileText(path, utf8, nullptr, MaxCatalogueBytes(), &file_bytes, &fault)) {
      failure = {kCannotRead, fault.empty() ? FileFailureCause(path, "not read") : DepotRelative(path) + ": " + fault};
      break;
    }
    const bool held_still = platform::StatFileVersion(path, after) && after == before;
    if (held_still || attempt + 1 == kReadAttempts) {
      facts = VersionFacts::Read(held_still ? before : platform::FileVersion{}, file_bytes, EntityTagOf(utf8));
      return std::make_shared<const std::string>(std::move(utf8));
    }
  }
  return nullptr;
}

// A reader's turn to read a catalogue's file: one at a time, given back on
// every road out.  A reader that finds a read under way waits for it and
// shares its text instead.
class LoadTurn {
 public:
  enum class Outcome { kTaken, kShared, kTimedOut };

  explicit LoadTurn(CatalogueSlot& slot) : slot_(slot) {}
  ~LoadTurn() { Finish(nullptr); }
  LoadTurn(const LoadTurn&) = delete;
  LoadTurn& operator=(const LoadTurn&) = delete;

  // kShared gives the text of the read that was under way in |shared|.
  Outcome Take(LockBudget::Clock::time_point deadline, std::shared_ptr<const std::string>& shared) {
    std::unique_lock<std::mutex> hold(slot_.load_mutex);
    if (slot_.loading) {
      const std::uint64_t seen = slot_.loads;
      ++slot_.sharers;
      const bool done = slot_.load_done.wait_until(hold, deadline, [&] { return slot_.loads != seen; });
      --slot_.sharers;
      shared = done ? slot_.loaded : nullptr;
      // The last reader to wait lets the text go with it.
      if (slot_.sharers == 0) slot_.loaded.reset();
      if (!done) return Outcome::kTimedOut;
      if (shared) return Outcome::kShared;
      // That read found nothing to share: this reader tries for itself.
      if (!slot_.load_done.wait_until(hold, deadline, [this] { return !slot_.loading; })) return Outcome::kTimedOut;
    }
    slot_.loading = taken_ = true;
    on_fault_.emplace(&FinishOnFault, &slot_);
    return Outcome::kTaken;
  }

  // Gives the turn back with what the read gave (null: nothing to share).
  void Finish(std::shared_ptr<const std::string> text) {
    if (!taken_) return;
    taken_ = false;
    FinishTurn(slot_, std::move(text));
    on_fault_.reset();
  }

 private:
  static void FinishTurn(CatalogueSlot& slot, std::shared_ptr<const std::string> text) {
    std::lock_guard<std::mutex> hold(slot.load_mutex);
    slot.loading = false;
    ++slot.loads;
    // Only this read's text may be shared from now on, and only while
    // someone waits for it.
    slot.loaded = slot.sharers > 0 ? std::move(text) : nullptr;
    slot.load_done.notify_all();
  }
  static void FinishOnFault(void* slot) { FinishTurn(*static_cast<CatalogueSlot*>(slot), nullptr); }

  CatalogueSlot& slot_;
  bool taken_ = false;
  std::optional<FaultRelease> on_fault_;  // while taken
};

void SetAll(std::span<WriteQueue::Writer* const> batch, CommitStatus status) {
  for (WriteQueue::Writer* writer : batch) writer->result = CommitResult{status, nullptr, {}};
}

void UnlockReadOnFault(void* lock) { static_cast<CRegionsLock*>(lock)->UnlockRead(); }
void UnlockWriteOnFault(void* lock) { static_cast<CRegionsLock*>(lock)->UnlockWrite(); }
void CloseFileLockOnFault(void* lock) { static_cast<platform::FileLock*>(lock)->Close(); }
void CloseFlushOnFault(void* flush) { static_cast<platform::PendingFlush*>(flush)->Close(); }

// Both locks of a change to a catalogue: its own write hold, then the lock
// file, given back on every road out, also after a fault whose frames are
// left without their destructors (see common/fault_release.h).
class ChangeLocks {
 public:
  enum class Result { kHeld, kTimedOut, kFailed };

  ChangeLocks(CatalogueSlot& slot, const char* path, LockBudget::Clock::time_point deadline)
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
  ChangeLocks(const ChangeLocks&) = delete;
  ChangeLocks& operator=(const ChangeLocks&) = delete;

  Result result() const { return result_; }
  // The lock file, held when result() is kHeld.
  platform::FileLock& file_lock() const { return *file_lock_; }

 private:
  // Given back in the reverse order: the lock file, then the write hold.
  WriteLockHolder<CRegionsLock> lock_;
  std::optional<FaultRelease> lock_on_fault_;
  std::unique_ptr<platform::FileLock> file_lock_;
  std::optional<FaultRelease> file_lock_on_fault_;
  Result result_ = Result::kTimedOut;
};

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
              platform::PendingFlush* records = nullptr) {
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

// The durable save of the batch's |text| over the file at |before|; true
// when it is in place, and the batch is then marked saved.  |saved| and
// |records| as SaveHeld's.
bool Save(CatalogueSlot& slot, const char* path, const std::string& text, const platform::FileVersion& before,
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

// The tag of the catalogue as the batch leaves it, for the changes whose
// precondition failed.
void TagRefused(std::span<WriteQueue::Writer* const> writers, const std::string& tag) {
  for (WriteQueue::Writer* writer : writers) {
    if (writer->result.status == CommitStatus::kPreconditionFailed) writer->result.tag = tag;
  }
}

// The saved catalogue's tag: the answer's of a change that was the only
// one its batch applied (a client that sees it has seen that whole
// catalogue: its own change on the version it named), and the current one
// for the changes whose precondition failed.
void TagSaved(std::span<WriteQueue::Writer* const> writers, const std::string& tag) {
  WriteQueue::Writer* alone = nullptr;
  std::size_t applied = 0;
  for (WriteQueue::Writer* writer : writers) {
    if (writer->result.status != CommitStatus::kCommitted) continue;
    alone = writer;
    ++applied;
  }
  if (applied == 1) alone->result.tag = tag;
  TagRefused(writers, tag);
}

// The records of the batch's committed changes, on disk before its save.
bool RecordBatch(CatalogueSlot& slot, const char* path, std::span<WriteQueue::Writer* const> writers,
                 const std::string& before, const std::string& text, const std::string& tag, std::uint64_t& undo,
                 platform::PendingFlush& flush) {
  static const HistoryNote kUntold = [] {
    HistoryNote note;
    note.command = "change";
    return note;
  }();
  std::vector<const HistoryNote*> notes;
  for (WriteQueue::Writer* writer : writers) {
    if (writer->result.status == CommitStatus::kCommitted) notes.push_back(writer->note ? writer->note : &kUntold);
  }
  return AppendBatch(slot.history, path, notes, before, text, tag, undo, flush);
}

// The batch's writers wait for it from the moment it is claimed: here,
// once both locks are held and the catalogue is read, so that a leader held
// up until then (a lock, a slow file system) holds up no follower past its
// deadline.
// |failure| receives the cause of a failure of the file, for the log once
// the locks are given back.
void RunBatch(const char* path, const std::string& key, CatalogueSlot& slot, WriteQueue::Batch& batch,
              FailureCause& failure) {
  platform::ClearFileFailure();
  const ChangeLocks locks(slot, path, batch.LeaderDeadline());
  switch (locks.result()) {
    case ChangeLocks::Result::kHeld:
      break;
    case ChangeLocks::Result::kTimedOut:
      return;  // unclaimed: every writer times out
    case ChangeLocks::Result::kFailed:
      // Without the lock file no change can be made safely; where it cannot
      // be created, the catalogue could not be saved either.
      failure = {kCannotOpenLockFile, FileFailureCause(path, "not opened")};
      return SetAll(batch.Claim(), CommitStatus::kSaveFailed);
  }

  // The version on disk now, under both locks: another process's change
  // since the cache was filled makes it another version.
  CatalogueCache& cache = SharedCatalogueCache();
  platform::FileVersion version;
  std::shared_ptr<const std::string> base;
  std::string base_tag;
  std::unique_ptr<OVJson> document;
  const bool exists = platform::StatFileVersion(path, version);
  if (exists) {
    // Exact: no one else raises the count while the lock file is held.
    SaveCountProbe saves(locks.file_lock().CurrentSaveCount());
    base = cache.FindText(key, version, saves, &base_tag);
    if (base) document = cache.TakeDocument(key, version, saves);
  }
  // The facts of a version read here are found by the read; those of a
  // cached one stay with its entry.
  std::optional<VersionFacts> read;
  if (!base) {
    FailureCause not_read;
    base = ReadVersionedText(path, read.emplace(), not_read);
    base_tag = base ? read->tag : std::string();
    // A catalogue that is not there is a new one: only a file that is there is a failure.
    if (!base && exists) failure = std::move(not_read);
  }
  if (!document) document = ParseOrEmpty(base);

  const std::span<WriteQueue::Writer* const> writers = batch.Claim();
  const BatchVersion started{exists || base != nullptr, base ? &base_tag : nullptr, false};
  if (!ApplyBatch(writers, base, started, document)) {
    // Nothing to save: the document is as the file holds it.
    TagRefused(writers, base_tag);
    if (read) {
      if (base) cache.Put(key, *read, base, std::move(document));
    } else {
      cache.ReturnDocument(key, version, std::move(document));
    }
    return;
  }
  auto text = std::make_shared<const std::string>(CMyJsonObj::ViewOf(*document).DumpUtf8());
  std::string saved_tag = EntityTagOf(*text);
  platform::FileVersion saved;
  std::uint64_t saves = 0;
  std::optional<std::uint64_t> undo;
  platform::PendingFlush records_flush;
  const FaultRelease flush_on_fault(&CloseFlushOnFault, &records_flush);
  const auto failed = [&] {
    if (undo) UndoBatch(slot.history, path, *undo);
    for (WriteQueue::Writer* writer : writers) {
      if (writer->result.status == CommitStatus::kCommitted) writer->result.status = CommitStatus::kSaveFailed;
    }
    TagRefused(writers, base_tag);
  };
  platform::ClearFileFailure();
  if (text->size() > CatalogueMaxBytes()) {
    failure = {kCannotSave, DepotRelative(path) + ": " + std::to_string(text->size()) +
                                " bytes, more than maxCatalogueBytes (" + std::to_string(CatalogueMaxBytes()) + ")"};
    return failed();
  }
  // A change that could not be recorded is not made.  Temporary files that
  // a save cut short left are swept first, as the save would (see SaveHeld),
  // so that a history that cannot be written does not keep them.
  const bool history = HistorySettings().history;
  const platform::FileVersion& base_version = read ? read->version : version;
  if (history && (!base_version.known || base_version != slot.clean_version)) platform::RemoveStaleTemporaries(path);
  if (history && (!MeetCatalogue(slot.history, path, base.get(), base_tag) ||
                  !RecordBatch(slot, path, writers, base ? base_tag : std::string(), *text, saved_tag, undo.emplace(), records_flush))) {
    undo.reset();
    failure = {kCannotSave, FileFailureCause(path, "its history not recorded")};
    return failed();
  }
  if (!Save(slot, path, *text, read ? read->version : version, locks.file_lock(), batch, saved, saves, records_flush)) {
    failure = {kCannotSave, FileFailureCause(path, "not saved")};
    return failed();  // the cache still holds the text of the file as it is
  }
  if (!records_flush.Finish()) {
    // The catalogue is saved and read by all; its records may not survive a
    // power cut, after which the version is met as an outside change.
    PluginLog(CpText(u8"区域目录已保存，但其历史记录未能写入磁盘：") + path);
    slot.history.known = false;
  }
  TagSaved(writers, saved_tag);
  if (history && CompactionDue(slot.history, CurrentHistoryBounds()) && !slot.compaction_due.exchange(true))
    g_compactions_due.fetch_add(1);
  if (saved.known) {
    g_RegionsLock.Saved(path, saved, key);
    cache.Put(key, VersionFacts::Saved(saved, saves, std::move(saved_tag)), std::move(text), std::move(document));
  } else {
    cache.Forget(key);
  }
}

}  // namespace

std::size_t CatalogueCacheBudget() { return static_cast<std::size_t>(std::min<std::uint64_t>(CacheBytes(), SIZE_MAX)); }

std::size_t CatalogueMaxBytes() {
  return static_cast<std::size_t>(std::min<std::uint64_t>(MaxCatalogueBytes(), SIZE_MAX));
}

CatalogueCache& SharedCatalogueCache() {
  static CatalogueCache cache(CatalogueCacheBudget());
  return cache;
}

namespace {

// ReadCatalogueText under the catalogue's read hold; |failure| as RunBatch's.
CatalogueRead ReadHeld(const char* path, std::shared_ptr<const std::string>& text, const platform::FileVersion& seen,
                       std::shared_ptr<const platform::KeptFile>* file, std::string* tag, FailureCause& failure) {
  std::string ignored_tag;
  if (tag == nullptr) tag = &ignored_tag;
  const LockBudget budget(kRegionsLockTries);
  auto slot = g_RegionsLock.For(path, seen);
  ReadLockHolder lock(slot->lock, budget.Tries());
  if (!lock.Held()) return CatalogueRead::kTimedOut;
  const FaultRelease lock_on_fault(&UnlockReadOnFault, &slot->lock);
  CatalogueCache& cache = SharedCatalogueCache();
  // The open file of the version answered, for a text large enough that
  // sending it from the file pays.
  const auto with_file = [&](const platform::FileVersion& version) {
    if (file != nullptr && text->size() >= kFileAnswerMinBytes) *file = cache.FileOf(slot.Key(), version, path);
    return CatalogueRead::kRead;
  };
  if (file != nullptr) file->reset();
  // The version seen before the lock was the file's during this request;
  // the text kept for it is an answer as true as one found after the lock.
  // The lock file's count, when an entry saved lately needs it, is read
  // after the version was found: a save raises it before it renames.
  SaveCountProbe seen_saves(path);
  if ((text = cache.PeekText(slot.Key(), seen, seen_saves, tag))) return with_file(seen);
  platform::FileVersion version;
  if (!platform::StatFileVersion(path, version)) return CatalogueRead::kFailed;
  SaveCountProbe saves(path);
  if ((text = cache.FindText(slot.Key(), version, saves, tag))) return with_file(version);

  // One reader reads the file; the others wait for it and share its text.
  LoadTurn turn(*slot);
  switch (turn.Take(budget.Deadline(), text)) {
    case LoadTurn::Outcome::kTimedOut:
      return CatalogueRead::kTimedOut;
    case LoadTurn::Outcome::kShared:
      // The reader that read it kept its tag with it, unless the version
      // was too new to keep.
      *tag = cache.TagOf(slot.Key(), text);
      if (tag->empty()) *tag = EntityTagOf(*text);
      // The text kept for the file's version goes from its file, as the
      // reader's that read it does: a shared text is never answered from
      // memory when a single reader's would not be.
      if (file != nullptr && platform::StatFileVersion(path, version)) {
        SaveCountProbe shared_saves(path);
        if (cache.PeekText(slot.Key(), version, shared_saves) == text) return with_file(version);
      }
      return CatalogueRead::kRead;
    case LoadTurn::Outcome::kTaken:
      break;
  }
  // The reader before may have filled the cache meanwhile.
  SaveCountProbe saves_now(path);
  if (!platform::StatFileVersion(path, version) || !(text = cache.FindText(slot.Key(), version, saves_now, tag))) {
    VersionFacts facts;
    text = ReadVersionedText(path, facts, failure);
    if (!text) return CatalogueRead::kFailed;
    version = facts.version;
    *tag = facts.tag;
    cache.Put(slot.Key(), facts, text, nullptr);
  }
  turn.Finish(text);
  return with_file(version);
}

}  // namespace

CatalogueRead ReadCatalogueText(const char* path, std::shared_ptr<const std::string>& text,
                                const platform::FileVersion& seen, std::shared_ptr<const platform::KeptFile>* file,
                                std::string* tag) {
  FailureCause failure;
  const CatalogueRead read = ReadHeld(path, text, seen, file, tag, failure);
  LogCause(failure);  // the read hold is given back
  return read;
}

namespace {
std::atomic<int> change_budget_for_testing{0};
}  // namespace

void SetChangeBudgetForTesting(int milliseconds) { change_budget_for_testing.store(milliseconds); }

CommitResult CommitCatalogueChange(const char* path, const DocumentChange& change, bool reapplicable,
                                   const Precondition* precondition, const platform::FileVersion& seen,
                                   HistoryNote* note) {
  const int budget_for_testing = change_budget_for_testing.load(std::memory_order_relaxed);
  const LockBudget budget(budget_for_testing > 0 ? budget_for_testing : kRegionsLockTries);
  auto slot = g_RegionsLock.For(path, seen);
  const std::string& key = slot.Key();
  CatalogueSlot& state = *slot;
  return state.queue.Submit(
      change, budget.Deadline(),
      [&](WriteQueue::Batch& batch) {
        FailureCause failure;
        RunBatch(path, key, state, batch, failure);
        LogCause(failure);  // the batch's locks are given back
      },
      reapplicable, precondition, note);
}

std::size_t WaitingChanges(const char* path) {
  auto slot = g_RegionsLock.For(path);
  return slot->queue.Waiting();
}

bool LevelCatalogueHistory(const char* path) {
  const LockBudget budget(kRegionsLockTries);
  auto slot = g_RegionsLock.For(path);
  const ChangeLocks locks(*slot, path, budget.Deadline());
  if (locks.result() != ChangeLocks::Result::kHeld) return false;
  VersionFacts facts;
  FailureCause unread;  // the history's own read: met again at the next change
  const std::shared_ptr<const std::string> text = ReadVersionedText(path, facts, unread);
  return MeetCatalogue(slot->history, path, text.get(), text ? facts.tag : std::string());
}

void CompactHistoryIfDue(const char* path) {
  // Most changes find none due, without looking their catalogue up.
  if (g_compactions_due.load() == 0) return;
  auto slot = g_RegionsLock.For(path);
  if (!slot->compaction_due.exchange(false)) return;
  g_compactions_due.fetch_sub(1);
  if (!HistorySettings().history) return;
  HistoryCompaction compaction;
  if (!PrepareCompaction(path, CurrentHistoryBounds(), compaction)) return;
  bool done = false;
  {
    const LockBudget budget(kRegionsLockTries);
    const ChangeLocks locks(*slot, path, budget.Deadline());
    if (locks.result() == ChangeLocks::Result::kHeld) done = FinishCompaction(slot->history, path, compaction);
  }
  if (done) {
    DropCompactedCopies(compaction);
  } else {
    platform::RemoveFile(compaction.temporary.c_str());
  }
}

CatalogueCreate CreateCatalogueIfMissing(const char* path, const std::string& empty, std::string* cause) {
  const LockBudget budget(kRegionsLockTries);
  auto slot = g_RegionsLock.For(path);
  platform::ClearFileFailure();
  const ChangeLocks locks(*slot, path, budget.Deadline());
  switch (locks.result()) {
    case ChangeLocks::Result::kHeld:
      break;
    case ChangeLocks::Result::kTimedOut:
      return CatalogueCreate::kTimedOut;
    case ChangeLocks::Result::kFailed:
      if (cause != nullptr) *cause = FileFailureCause(path, "no lock file");
      return CatalogueCreate::kFailed;
  }
  // Another request or process may have created it since it was found
  // missing; what it wrote is kept.
  if (FileExists(path)) return CatalogueCreate::kReady;
  platform::FileVersion saved;
  std::uint64_t saves = 0;
  if (SaveHeld(*slot, path, empty, platform::FileVersion{}, locks.file_lock(), saved, saves)) {
    return CatalogueCreate::kReady;
  }
  if (cause != nullptr) *cause = FileFailureCause(path, "not saved");
  return CatalogueCreate::kFailed;
}

}  // namespace rfe

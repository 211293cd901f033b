#include "regions/catalogue_commit.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/cp_text.h"
#include "common/entity_tag.h"
#include "common/fault_release.h"
#include "common/lock_budget.h"
#include "common/plugin_log.h"
#include "common/plugin_settings.h"
#include "common/project_paths.h"
#include "platform/file_failure.h"
#include "platform/file_stat.h"
#include "platform/journal_file.h"
#include "regions/batch_apply.h"
#include "regions/catalogue_read.h"
#include "regions/catalogue_store.h"
#include "regions/change_locks.h"
#include "regions/failure_log.h"
#include "regions/history_journal.h"
#include "regions/history_note.h"
#include "regions/regions_lock.h"

namespace rfe {

namespace {

// The catalogues whose compaction_due is set.
std::atomic<int> g_compactions_due{0};

// What the log says failed (regions/failure_log.h).
constexpr char8_t kCannotSave[] = u8"保存Regions.json失败";
constexpr char8_t kCannotOpenLockFile[] = u8"打开Regions.json的锁文件失败";

void SetAll(std::span<WriteQueue::Writer* const> batch, CommitStatus status) {
  for (WriteQueue::Writer* writer : batch) writer->result = CommitResult{status, nullptr, {}};
}

void CloseFlushOnFault(void* flush) { static_cast<platform::PendingFlush*>(flush)->Close(); }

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
                 platform::PendingFlush& flush) REQUIRES(slot.lock) {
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
  ChangeLocks locks(slot, path);
  if (!locks.Take(batch.LeaderDeadline())) {
    if (!locks.failed()) return;  // unclaimed: every writer times out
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
  const auto failed = [&]() REQUIRES(slot.lock) {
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
  if (!SaveBatch(slot, path, *text, read ? read->version : version, locks.file_lock(), batch, saved, saves,
                 records_flush)) {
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
  CatalogueSlot& state = *slot;
  ChangeLocks locks(state, path);
  if (!locks.Take(budget.Deadline())) return false;
  VersionFacts facts;
  FailureCause unread;  // the history's own read: met again at the next change
  const std::shared_ptr<const std::string> text = ReadVersionedText(path, facts, unread);
  return MeetCatalogue(state.history, path, text.get(), text ? facts.tag : std::string());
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
    CatalogueSlot& state = *slot;
    ChangeLocks locks(state, path);
    if (locks.Take(budget.Deadline())) done = FinishCompaction(state.history, path, compaction);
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
  CatalogueSlot& state = *slot;
  ChangeLocks locks(state, path);
  if (!locks.Take(budget.Deadline())) {
    if (!locks.failed()) return CatalogueCreate::kTimedOut;
    if (cause != nullptr) *cause = FileFailureCause(path, "no lock file");
    return CatalogueCreate::kFailed;
  }
  // Another request or process may have created it since it was found
  // missing; what it wrote is kept.
  if (FileExists(path)) return CatalogueCreate::kReady;
  platform::FileVersion saved;
  std::uint64_t saves = 0;
  if (SaveHeld(state, path, empty, platform::FileVersion{}, locks.file_lock(), saved, saves)) {
    return CatalogueCreate::kReady;
  }
  if (cause != nullptr) *cause = FileFailureCause(path, "not saved");
  return CatalogueCreate::kFailed;
}

}  // namespace rfe
#include "regions/catalogue_read.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "common/entity_tag.h"
#include "common/fault_release.h"
#include "common/lock_budget.h"
#include "common/lock_holders.h"
#include "common/plugin_settings.h"
#include "platform/file_failure.h"
#include "platform/file_stat.h"
#include "regions/catalogue_store.h"
#include "regions/catalogue_text.h"
#include "regions/regions_lock.h"

namespace rfe {

namespace {

// A file that keeps changing under a reader is read at most this often.
constexpr int kReadAttempts = 3;

// What the log says failed (regions/failure_log.h).
constexpr char8_t kCannotRead[] = u8"读取Regions.json失败";

}  // namespace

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

namespace {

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
  Outcome Take(LockBudget::Clock::time_point deadline, std::shared_ptr<const std::string>& shared)
      EXCLUDES(slot_.load_mutex) {
    MutexLock hold(slot_.load_mutex);
    if (slot_.loading) {
      const std::uint64_t seen = slot_.loads;
      ++slot_.sharers;
      const bool done = slot_.load_done.WaitUntil(slot_.load_mutex, deadline,
                                                  [&]() REQUIRES(slot_.load_mutex) { return slot_.loads != seen; });
      --slot_.sharers;
      shared = done ? slot_.loaded : nullptr;
      // The last reader to wait lets the text go with it.
      if (slot_.sharers == 0) slot_.loaded.reset();
      if (!done) return Outcome::kTimedOut;
      if (shared) return Outcome::kShared;
      // That read found nothing to share: this reader tries for itself.
      if (!slot_.load_done.WaitUntil(slot_.load_mutex, deadline,
                                     [this]() REQUIRES(slot_.load_mutex) { return !slot_.loading; }))
        return Outcome::kTimedOut;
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
  static void FinishTurn(CatalogueSlot& slot, std::shared_ptr<const std::string> text) EXCLUDES(slot.load_mutex) {
    MutexLock hold(slot.load_mutex);
    slot.loading = false;
    ++slot.loads;
    // Only this read's text may be shared from now on, and only while
    // someone waits for it.
    slot.loaded = slot.sharers > 0 ? std::move(text) : nullptr;
    slot.load_done.NotifyAll();
  }
  static void FinishOnFault(void* slot) { FinishTurn(*static_cast<CatalogueSlot*>(slot), nullptr); }

  CatalogueSlot& slot_;
  bool taken_ = false;
  std::optional<FaultRelease> on_fault_;  // while taken
};

// A give-back run after a fault, for the hold of a frame that is gone: the
// analysis cannot know that hold, so it does not look here.
void UnlockReadOnFault(void* lock) NO_THREAD_SAFETY_ANALYSIS { static_cast<CRegionsLock*>(lock)->UnlockRead(); }

// ReadCatalogueText under the catalogue's read hold; |failure| as RunBatch's.
CatalogueRead ReadHeld(const char* path, std::shared_ptr<const std::string>& text, const platform::FileVersion& seen,
                       std::shared_ptr<const platform::KeptFile>* file, std::string* tag, FailureCause& failure) {
  std::string ignored_tag;
  if (tag == nullptr) tag = &ignored_tag;
  const LockBudget budget(kRegionsLockTries);
  auto slot = g_RegionsLock.For(path, seen);
  ReadLockHolder lock(slot->lock);
  if (!lock.Take(budget.Tries())) return CatalogueRead::kTimedOut;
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

}  // namespace rfe

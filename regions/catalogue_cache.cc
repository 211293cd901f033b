#include "regions/catalogue_cache.h"

#include <chrono>
#include <utility>

namespace rfe {

namespace {

// Whether |version| was modified kUntrustedSeconds before |now_ns|, so that
// no save from then on can repeat it.  Both clocks are the wall clock; a
// modification time ahead of it is no more trustworthy than a recent one.
bool OldAt(const platform::FileVersion& version, std::int64_t now_ns) {
  constexpr std::int64_t kMargin = VersionFacts::kUntrustedSeconds * 1000000000;
  return version.modified_ns < now_ns - kMargin;
}

bool OldEnough(const platform::FileVersion& version) {
  return OldAt(version, std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

}  // namespace

VersionFacts VersionFacts::Read(const platform::FileVersion& version, bool file_bytes, std::string tag) {
  return VersionFacts{version, file_bytes, version.known && OldEnough(version), std::move(tag), std::nullopt};
}

VersionFacts VersionFacts::Saved(const platform::FileVersion& version, std::uint64_t saves, std::string tag) {
  return VersionFacts{version, true, version.known, std::move(tag), saves};
}

std::shared_ptr<const std::string> CatalogueCache::TextOf(const Entry* entry, std::string* tag) {
  if (entry == nullptr) return nullptr;
  if (tag != nullptr) *tag = entry->facts.tag;
  return entry->text;
}

template <typename Use>
auto CatalogueCache::WithEntry(const std::string& key, const platform::FileVersion& version, SaveCountProbe& saves,
                               bool keep_other, Use use) {
  // What leaves the cache goes once the mutex is given back.
  Dropped dropped;
  while (true) {
    {
      MutexLock hold(mutex_);
      bool needs_count = false;
      Entry* entry = FindLocked(key, version, saves, dropped, keep_other, needs_count);
      if (!needs_count) return use(entry);
    }
    saves.Count();  // read once, then kept: the next look finds or drops the entry
  }
}

std::shared_ptr<const std::string> CatalogueCache::FindText(const std::string& key,
                                                            const platform::FileVersion& version,
                                                            SaveCountProbe& saves, std::string* tag) {
  return WithEntry(key, version, saves, false, [tag](Entry* entry) { return TextOf(entry, tag); });
}

std::shared_ptr<const std::string> CatalogueCache::PeekText(const std::string& key,
                                                            const platform::FileVersion& version,
                                                            SaveCountProbe& saves, std::string* tag) {
  return WithEntry(key, version, saves, true, [tag](Entry* entry) { return TextOf(entry, tag); });
}

std::string CatalogueCache::TagOf(const std::string& key, const std::shared_ptr<const std::string>& text) const {
  MutexLock hold(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end() || !text || it->second.text != text) return std::string();
  return it->second.facts.tag;
}

std::unique_ptr<OVJson> CatalogueCache::TakeDocument(const std::string& key, const platform::FileVersion& version,
                                                     SaveCountProbe& saves) {
  return WithEntry(key, version, saves, false, [&](Entry* entry) REQUIRES(mutex_) {
    if (entry == nullptr) return std::unique_ptr<OVJson>();
    bytes_ -= DocumentBytes(*entry);
    return std::move(entry->document);
  });
}

CatalogueCache::Entry* CatalogueCache::FindLocked(const std::string& key, const platform::FileVersion& version,
                                                  SaveCountProbe& saves, Dropped& dropped, bool keep_other,
                                                  bool& needs_count) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  Entry& entry = it->second;
  if (!version.known || !(entry.facts.version == version)) {
    if (!keep_other) EraseLocked(it, dropped);
    return nullptr;
  }
  if (!entry.settled) {
    if (!saves.Read()) {
      needs_count = true;
      return nullptr;
    }
    const platform::SaveCount& count = saves.Count();
    if (!count.known) return nullptr;  // not told: neither trusted nor dropped
    if (!entry.facts.saves || *entry.facts.saves != count.value) {
      // Another engine saved the file since: this text may not be its.
      EraseLocked(it, dropped);
      return nullptr;
    }
    entry.settled = OldAt(version, count.read_at_ns);
  }
  uses_.splice(uses_.begin(), uses_, entry.use);
  return &entry;
}

void CatalogueCache::Put(const std::string& key, const VersionFacts& facts, std::shared_ptr<const std::string> text,
                         std::unique_ptr<OVJson> document) {
  // A text or document that is not kept stays in its parameter, which goes
  // after the mutex is given back.
  Dropped dropped;
  MutexLock hold(mutex_);
  auto it = entries_.find(key);
  if (it != entries_.end()) EraseLocked(it, dropped);
  if (!text || !facts.version.known || !facts.trusted || text->size() > budget_) return;
  uses_.push_front(key);
  // A version read from disk is trusted only when old, and then settled.
  Entry entry{facts, !facts.saves.has_value(), std::move(text), nullptr, uses_.begin(), nullptr};
  bytes_ += TextBytes(entry);
  if (document && DocumentFitsLocked(TextBytes(entry))) {
    entry.document = std::move(document);
    bytes_ += DocumentBytes(entry);
  }
  entries_.emplace(key, std::move(entry));
  TrimLocked(dropped);
}

void CatalogueCache::ReturnDocument(const std::string& key, const platform::FileVersion& version,
                                    std::unique_ptr<OVJson> document) {
  // A document that is not kept stays in its parameter and goes after the
  // mutex is given back.
  Dropped dropped;
  MutexLock hold(mutex_);
  const auto it = entries_.find(key);
  if (!document || !version.known || it == entries_.end() || !(it->second.facts.version == version)) return;
  Entry& entry = it->second;
  if (entry.document || !DocumentFitsLocked(TextBytes(entry))) return;
  entry.document = std::move(document);
  bytes_ += DocumentBytes(entry);
  TrimLocked(dropped);
}

void CatalogueCache::Forget(const std::string& key) {
  Dropped dropped;
  MutexLock hold(mutex_);
  auto it = entries_.find(key);
  if (it != entries_.end()) EraseLocked(it, dropped);
}

std::shared_ptr<const platform::KeptFile> CatalogueCache::FileOf(const std::string& key,
                                                                 const platform::FileVersion& version,
                                                                 const char* path) {
  {
    MutexLock hold(mutex_);
    const auto it = entries_.find(key);
    if (!version.known || it == entries_.end() || !(it->second.facts.version == version) || !it->second.facts.file_bytes) {
      return nullptr;
    }
    if (it->second.file) return it->second.file;
  }
  // Opened without the mutex: other catalogues' readers do not wait for
  // the file system.  Of two that open it at once, the first one kept wins.
  std::shared_ptr<const platform::KeptFile> opened = platform::KeptFile::Open(path, version);
  if (!opened) return nullptr;
  Dropped dropped;
  MutexLock hold(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end() || !(it->second.facts.version == version)) return opened;  // used once, not kept
  Entry& entry = it->second;
  if (entry.file) return entry.file;
  MakeRoomForFileLocked(dropped);
  entry.file = opened;
  ++kept_files_;
  return opened;
}

std::size_t CatalogueCache::KeptFiles() const {
  MutexLock hold(mutex_);
  return kept_files_;
}

void CatalogueCache::MakeRoomForFileLocked(Dropped& dropped) {
  // Stops as soon as one place is free, skipping entries without a file. A reader that still holds
  // the shared pointer keeps its file open after it leaves here, so kept_files_ counts the cache's
  // files, not every open one.
  for (auto use = uses_.rbegin(); kept_files_ >= kMaxKeptFiles && use != uses_.rend(); ++use) {
    Entry& entry = entries_.at(*use);
    if (!entry.file) continue;
    dropped.files.reserve(dropped.files.size() + 1);
    dropped.files.push_back(std::move(entry.file));
    entry.file = nullptr;
    --kept_files_;
  }
}

std::size_t CatalogueCache::Bytes() const {
  MutexLock hold(mutex_);
  return bytes_;
}

void CatalogueCache::SetBudget(std::size_t budget_bytes) {
  Dropped dropped;
  MutexLock hold(mutex_);
  budget_ = budget_bytes;
  TrimLocked(dropped);
}

void CatalogueCache::EraseLocked(std::unordered_map<std::string, Entry>::iterator it, Dropped& dropped) {
  // Room first: nothing changes unless all of it can.
  dropped.texts.reserve(dropped.texts.size() + 1);
  dropped.documents.reserve(dropped.documents.size() + 1);
  dropped.files.reserve(dropped.files.size() + 1);
  bytes_ -= TextBytes(it->second) + DocumentBytes(it->second);
  if (it->second.file) --kept_files_;
  dropped.texts.push_back(std::move(it->second.text));
  dropped.documents.push_back(std::move(it->second.document));
  dropped.files.push_back(std::move(it->second.file));
  // The list node goes first, since its iterator lives in the map entry erased next.
  uses_.erase(it->second.use);
  entries_.erase(it);
}

void CatalogueCache::TrimLocked(Dropped& dropped) {
  // The documents of the least recently used go before any text does: a
  // text serves every reader, a document only the next change.
  for (auto use = uses_.rbegin(); bytes_ > budget_ && use != uses_.rend(); ++use) {
    Entry& entry = entries_.at(*use);
    dropped.documents.reserve(dropped.documents.size() + 1);
    bytes_ -= DocumentBytes(entry);
    dropped.documents.push_back(std::move(entry.document));
  }
  while (bytes_ > budget_ && !uses_.empty()) EraseLocked(entries_.find(uses_.back()), dropped);
}

}  // namespace rfe

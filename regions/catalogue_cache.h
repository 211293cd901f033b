// CatalogueCache: the last known content of each catalogue, by resolved
// path and file version, so that get answers without reading the file and a
// change starts without parsing it.
//
// An entry holds the catalogue's answer text (UTF-8, checked to be a
// catalogue object; readers share one copy), the facts of its version
// (VersionFacts) and, when it fits the budget, its parsed document.  A
// lookup names the version the caller found on disk; an entry of another
// version is of no use and is dropped.  A version is a file's identity,
// size and times, which saves by other processes can repeat (an inode used
// again, within one tick of a coarse clock), so an entry that a save made
// is found only while the lock file's save count (platform/file_lock.h),
// read after the version was found, is the one its save raised; a count
// that differs drops it.  Once a count read kUntrustedSeconds after the
// version's modification time has matched, the entry is settled: any later
// save gives a later modification time, and the version alone finds it.  The facts are fixed by Put, where
// the file was read or saved; a document taken out for a change and given
// back (ReturnDocument) never changes them, so no road of a change can make
// an entry claim what its text is not.  The total of all entries stays
// within the budget, the least recently used going first; one text larger
// than the budget is not kept.
//
// An entry whose text is the file's bytes as they are (no byte-order mark,
// no code page conversion, nothing after a NUL) may also keep that
// version's file open (platform::KeptFile), opened the first time it is
// asked for, so that the host can send it from the file.  A kept file goes
// with its entry, and at most kMaxKeptFiles are open at once: the least
// recently used entry's goes first.  They are not counted in the budget,
// which is of memory.
// Thread-safe.
#ifndef REGIONS_CATALOGUE_CACHE_H_
#define REGIONS_CATALOGUE_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/kept_file.h"
#include "platform/orvelfc/json.h"
#include "platform/thread_annotations.h"

namespace rfe {

// What is known of one version of a catalogue file, found where the file
// was read or saved and held with its text for as long as the entry lives.
// A version read from disk whose modification time lies within
// kUntrustedSeconds of the moment it was read is not trusted: the file
// system's clock may not have ticked since, so an edit in place could leave
// the same version with other bytes; such a file is read again next time.
// A version this process wrote itself (a new file renamed into place under
// the catalogue's locks) is trusted, and its text is the file's bytes.
struct VersionFacts {
  static constexpr std::int64_t kUntrustedSeconds = 2;

  platform::FileVersion version;
  bool file_bytes = false;  // the text is the file's bytes as they are
  bool trusted = false;     // the version names these bytes: the text may be kept
  std::string tag;          // the text's entity tag (common/entity_tag.h), which get answers
  // The lock file's save count that the save of this version raised it to;
  // none for a version read from disk (only an old one is trusted, which
  // no save can repeat).
  std::optional<std::uint64_t> saves;

  // The facts of a version read now; |file_bytes| as the read found.
  static VersionFacts Read(const platform::FileVersion& version, bool file_bytes, std::string tag = {});
  // The facts of a version this process has just saved, after raising the
  // lock file's save count to |saves|.
  static VersionFacts Saved(const platform::FileVersion& version, std::uint64_t saves, std::string tag = {});
};

// The lock file's save count for one lookup or a few in a row: read the
// first time an entry needs it (see CatalogueCache), then kept, or given
// at once by a caller that holds the lock file and knows it.  One thread's.
class SaveCountProbe {
 public:
  // Reads the count of the lock file of the catalogue at code page |path|
  // (LockFileOf) when asked; |path| outlives the probe.
  explicit SaveCountProbe(const char* path) : path_(path) {}
  // The count |count|, known already.
  explicit SaveCountProbe(const platform::SaveCount& count) : count_(count), read_(true) {}

  // The lock file of the catalogue at |path|, which every change holds.
  static std::string LockFileOf(const char* path) { return std::string(path ? path : "") + ".lock"; }

  bool Read() const { return read_; }
  const platform::SaveCount& Count() {
    if (!read_) {
      count_ = platform::ReadSaveCount(LockFileOf(path_).c_str());
      read_ = true;
    }
    return count_;
  }

 private:
  const char* path_ = nullptr;
  platform::SaveCount count_;
  bool read_ = false;
};

class CatalogueCache {
 public:
  static constexpr std::int64_t kUntrustedSeconds = VersionFacts::kUntrustedSeconds;
  // About what a parsed document takes for each byte of its text.
  static constexpr std::size_t kDocumentBytesPerTextByte = 8;
  // Open files kept at most, so that the cache never takes the descriptors
  // that connections need.
  static constexpr std::size_t kMaxKeptFiles = 128;

  explicit CatalogueCache(std::size_t budget_bytes) : budget_(budget_bytes) {}
  CatalogueCache(const CatalogueCache&) = delete;
  CatalogueCache& operator=(const CatalogueCache&) = delete;

  // The text of |key| at |version|, or null; |tag|, when given, receives
  // its tag.  |saves| gives the lock file's count, read after |version| was
  // found, when the entry is not settled (read with the mutex given back).
  std::shared_ptr<const std::string> FindText(const std::string& key, const platform::FileVersion& version,
                                              SaveCountProbe& saves, std::string* tag = nullptr);
  // As FindText, but an entry of another version stays: |version| may be
  // one seen before the entry's (a caller that looked before it waited).
  std::shared_ptr<const std::string> PeekText(const std::string& key, const platform::FileVersion& version,
                                              SaveCountProbe& saves, std::string* tag = nullptr);
  // The tag kept with |text| as the content of |key|; empty when |text| is
  // not the text held for it.
  std::string TagOf(const std::string& key, const std::shared_ptr<const std::string>& text) const;
  // Takes the document of |key| at |version| out of its entry (the text
  // and the facts stay), or null.  The caller changes it and saves a new
  // version with Put, or gives it back unchanged with ReturnDocument.
  std::unique_ptr<OVJson> TakeDocument(const std::string& key, const platform::FileVersion& version,
                                       SaveCountProbe& saves);
  // Gives back a document taken with TakeDocument and left as it was: it
  // is held again when the entry of |key| is still at |version| and holds
  // none (and it fits the budget); the entry's text and facts stay as they
  // are.  Dropped otherwise.
  void ReturnDocument(const std::string& key, const platform::FileVersion& version,
                      std::unique_ptr<OVJson> document);
  // Holds |text| and |document| (which may be null) as the content of |key|
  // at |facts|' version, in place of what was held for it.  Nothing is held
  // for a version that is not known or not trusted.
  void Put(const std::string& key, const VersionFacts& facts, std::shared_ptr<const std::string> text,
           std::unique_ptr<OVJson> document);
  // The open file of |key| at |version| (code page |path|), when the
  // entry's text is that file's bytes as they are; opened and kept on the
  // first call.  Null otherwise, or when the file is no longer at |version|.
  std::shared_ptr<const platform::KeptFile> FileOf(const std::string& key, const platform::FileVersion& version,
                                                   const char* path);
  void Forget(const std::string& key);

  std::size_t Bytes() const;
  std::size_t KeptFiles() const;
  void SetBudget(std::size_t budget_bytes);

 private:
  struct Entry {
    VersionFacts facts;  // set once, by Put
    bool settled = false;  // found by its version alone (see above)
    std::shared_ptr<const std::string> text;
    std::unique_ptr<OVJson> document;
    std::list<std::string>::iterator use;  // its place in uses_
    std::shared_ptr<const platform::KeptFile> file;
  };

  // The text of |entry| (null for none), its tag into |tag| when given.
  static std::shared_ptr<const std::string> TextOf(const Entry* entry, std::string* tag);
  static std::size_t TextBytes(const Entry& entry) { return entry.text ? entry.text->size() : 0; }
  static std::size_t DocumentBytes(const Entry& entry) {
    return entry.document ? TextBytes(entry) * kDocumentBytesPerTextByte : 0;
  }
  // Whether a document beside a text of |text_bytes| fits the budget.
  bool DocumentFitsLocked(std::size_t text_bytes) const REQUIRES(mutex_) {
    return text_bytes * (1 + kDocumentBytesPerTextByte) <= budget_;
  }
  // What leaves the cache: freed once the mutex is given back, since
  // freeing a large document takes as long as building it, and other
  // catalogues' readers would wait for it.
  struct Dropped {
    std::vector<std::shared_ptr<const std::string>> texts;
    std::vector<std::unique_ptr<OVJson>> documents;
    std::vector<std::shared_ptr<const platform::KeptFile>> files;
  };

  // These run with mutex_ held.  FindLocked gives the entry of |key| at
  // |version| as the most recently used, or null (dropping an entry of
  // another version unless |keep_other|, and one whose save count is not
  // |saves|'); null with |needs_count| set when the entry needs the count
  // and |saves| has not read it yet, which the caller then reads with the
  // mutex given back before it looks again.
  Entry* FindLocked(const std::string& key, const platform::FileVersion& version, SaveCountProbe& saves,
                    Dropped& dropped, bool keep_other, bool& needs_count) REQUIRES(mutex_);
  // Runs |use| on the entry that FindLocked finds (or null), with the mutex
  // held; reads the count in between when the entry needs it.
  template <typename Use>
  auto WithEntry(const std::string& key, const platform::FileVersion& version, SaveCountProbe& saves,
                 bool keep_other, Use use) EXCLUDES(mutex_);
  void EraseLocked(std::unordered_map<std::string, Entry>::iterator it, Dropped& dropped) REQUIRES(mutex_);
  void TrimLocked(Dropped& dropped) REQUIRES(mutex_);
  // Closes the least recently used entry's kept file when kMaxKeptFiles
  // are open.
  void MakeRoomForFileLocked(Dropped& dropped) REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::size_t budget_ GUARDED_BY(mutex_);
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
  std::size_t kept_files_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mutex_);
  std::list<std::string> uses_ GUARDED_BY(mutex_);  // most recent first
};

}  // namespace rfe

#endif  // REGIONS_CATALOGUE_CACHE_H_

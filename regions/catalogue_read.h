// Reading a catalogue: the answer text of get, from the cache or the file.
//
// A read holds its entry's CRegionsLock for reading (regions/regions_lock.h)
// for as long as it looks at the cache and the file, so that no change of
// this process renames the file under it; a change of another process may,
// and a version that did not hold still while it was read is never kept.
// The cache (regions/catalogue_cache.h) is asked first with the version the
// caller saw, then with the version found under the read hold; the lock
// file's save count is read after the version, as a save raises it before
// it renames.
//
// What it owns: the read turn, one for each catalogue (CatalogueSlot's
// load_mutex, load_done, loading, loads, sharers and loaded).  Only one
// reader at a time reads a catalogue's file to fill the cache; a reader
// that comes while a read is under way waits for it, within its budget, and
// answers that read's text instead (the file held it during its own
// request, even when the cache could not keep it).
//
// Invariants of the read turn, all under load_mutex:
// - |loading| is true from a reader's taking of the turn to its giving
//   back, which happens on every road out, a fault whose frames are left
//   without their destructors included (common/fault_release.h).
// - |loads| counts the turns given back; a waiter knows its read ended when
//   the count moved.
// - |loaded| holds the text of the last read only while |sharers| (the
//   readers waiting for it) is above 0; the last waiter lets it go.
//
// Who may call what while holding what:
// - The read turn is taken only with the entry's read hold, and given back
//   before it; nothing takes the read hold, the change locks or the cache's
//   mutex while holding load_mutex.
// - ReadVersionedText takes no lock: a caller holds the read hold or the
//   change locks (regions/change_locks.h).
// - Causes of a failed read are logged once the read hold is given back
//   (regions/failure_log.h).
#ifndef REGIONS_CATALOGUE_READ_H_
#define REGIONS_CATALOGUE_READ_H_

#include <cstddef>
#include <memory>
#include <string>

#include "platform/file_io.h"
#include "platform/kept_file.h"
#include "regions/catalogue_cache.h"
#include "regions/failure_log.h"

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

// Reads the catalogue's text with the facts of the version it belongs to
// (its tag among them), and the cause of a failure into |failure|:
// the version found before the read is the version after it, or the read is
// repeated.  Null when the file is missing or holds no catalogue; the
// version is then not known.  When the file never held still, the last
// text read is given with an unknown version (used once, never kept).
std::shared_ptr<const std::string> ReadVersionedText(const char* path, VersionFacts& facts, FailureCause& failure);

}  // namespace rfe

#endif  // REGIONS_CATALOGUE_READ_H_

// DirectoryListings: the entries of directories, kept so that the
// case-insensitive match of a path's component (platform/path_case.h)
// reads a directory at most once per version of it, instead of at every
// lookup of a name that is not there.
//
// A listing is kept by the directory's identity (device and inode) and
// version (modification and change time, which every entry made, removed or
// renamed moves on), and is used only while stat of the directory gives
// that same identity and version.  A listing read while the directory's
// times lay within kUnsettledSeconds of the clock is used for that one
// lookup and not kept: the file system's clock may not have ticked since,
// so an entry made a moment later could leave the version as it was.
//
// Memory is bounded: at most kListingsKept listings and kBytesKept bytes of
// names in all, the least recently used going first; a directory whose
// listing alone is larger than kBytesKept is read at every lookup.
// Thread-safe: a listing, once made, is never changed, and lookups share it.
#ifndef PLATFORM_DIRECTORY_LISTINGS_H_
#define PLATFORM_DIRECTORY_LISTINGS_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {

class DirectoryListings {
 public:
  static constexpr std::int64_t kUnsettledSeconds = 2;
  static constexpr std::size_t kListingsKept = 64;
  static constexpr std::size_t kBytesKept = 16 * 1024 * 1024;

  // |unsettled_seconds|: kUnsettledSeconds but in tests, which may take
  // any directory as settled at once (0).
  explicit DirectoryListings(std::int64_t unsettled_seconds = kUnsettledSeconds)
      : unsettled_seconds_(unsettled_seconds) {}
  DirectoryListings(const DirectoryListings&) = delete;
  DirectoryListings& operator=(const DirectoryListings&) = delete;

  // The one entry of the directory |dir| ("" for the working directory)
  // that is |name| but for ASCII case, into |found|; false when there is
  // none, more than one, or the directory cannot be read.  |dir_stat|, when
  // given, is the directory's own stat, just taken, which spares taking it.
  bool FindCaseVariant(const std::string& dir, std::string_view name, std::string& found,
                       const struct stat* dir_stat = nullptr);

  // The directory reads so far, for tests and benchmarks.
  std::uint64_t Reads() const;

 private:
  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
  };
  struct IdentityHash {
    std::size_t operator()(const Identity& id) const { return std::hash<std::uint64_t>{}(id.device * 31 + id.inode); }
  };
  // The entries of one version of a directory, by their names in ASCII
  // lower case: the entry, or "" where more than one entry has that name.
  struct Listing {
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    std::unordered_map<std::string, std::string> by_folded_name;
    std::size_t bytes = 0;  // an estimate of the memory it holds
  };
  struct Kept {
    std::shared_ptr<const Listing> listing;
    std::list<Identity>::iterator use;  // its place in uses_
  };

  std::shared_ptr<const Listing> FindKept(const Identity& id, std::int64_t modified_ns, std::int64_t changed_ns);
  void Keep(const Identity& id, std::shared_ptr<const Listing> listing);

  const std::int64_t unsettled_seconds_;
  mutable std::mutex mutex_;
  std::unordered_map<Identity, Kept, IdentityHash> kept_;  // guarded by mutex_
  std::list<Identity> uses_;                               // guarded by mutex_; the most recently used first
  std::size_t bytes_ = 0;                                  // guarded by mutex_; the sum over kept_
  std::uint64_t reads_ = 0;                                // guarded by mutex_
};

// The listings the path functions use.
DirectoryListings& SharedDirectoryListings();

}  // namespace platform

#endif  // PLATFORM_DIRECTORY_LISTINGS_H_

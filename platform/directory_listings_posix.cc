/*
 * Answers a lookup from a cached listing when the directory's current stat matches it, and
 * otherwise reads the directory, indexes its entries by folded name and caches the result once its
 * times have settled. The map finds a listing by identity while the list orders the same
 * identities by use, so both change together under the mutex. The directory itself is read outside
 * the lock, so a slow read holds up no other lookup.
 */
#include "platform/directory_listings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace platform {
namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

std::int64_t Ns(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec; }

std::string FoldAsciiCase(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// What one entry of a listing costs: its two names and the map's node.
constexpr std::size_t kEntryOverhead = 2 * sizeof(std::string) + 4 * sizeof(void*);

}  // namespace

bool DirectoryListings::FindCaseVariant(const std::string& dir, std::string_view name, std::string& found,
                                        const struct stat* dir_stat) {
  const char* path = dir.empty() ? "." : dir.c_str();
  struct stat st;
  if (dir_stat != nullptr) {
    st = *dir_stat;
  } else if (::stat(path, &st) != 0) {
    return false;
  }
  if (!S_ISDIR(st.st_mode)) return false;
  std::shared_ptr<const Listing> listing =
      FindKept({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}, Ns(st.st_mtim),
               Ns(st.st_ctim));
  if (!listing) {
    // The version read is that of the directory opened, whatever the path
    // names by now.
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return false;
    }
    // On success the stream takes over fd and closes it through CloseDir; on failure fd is still
    // ours to close.
    const std::unique_ptr<DIR, CloseDir> entries(::fdopendir(fd));
    if (!entries) {
      ::close(fd);
      return false;
    }
    auto made = std::make_shared<Listing>();
    made->modified_ns = Ns(st.st_mtim);
    made->changed_ns = Ns(st.st_ctim);
    while (const dirent* entry = ::readdir(entries.get())) {
      const std::string_view entry_name(entry->d_name);
      if (entry_name == "." || entry_name == "..") continue;
      // "Readme" and "README" both fold to "readme": the second adds no node and blanks the stored
      // name. An entry's name is never empty, so "" can stand for an ambiguous match.
      const auto [at, added] = made->by_folded_name.try_emplace(FoldAsciiCase(entry_name), entry_name);
      if (added) {
        made->bytes += 2 * entry_name.size() + kEntryOverhead;
      } else {
        at->second.clear();  // a second entry of that name but for case
      }
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++reads_;
    }
    const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    // Both clocks are the wall clock; times ahead of it are no more settled
    // than recent ones.
    const bool settled = std::max(made->modified_ns, made->changed_ns) < now_ns - unsettled_seconds_ * kNsPerSecond;
    listing = std::move(made);
    if (settled) Keep({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}, listing);
  }
  const auto match = listing->by_folded_name.find(FoldAsciiCase(name));
  if (match == listing->by_folded_name.end() || match->second.empty()) return false;
  found = match->second;
  return true;
}

std::uint64_t DirectoryListings::Reads() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return reads_;
}

std::shared_ptr<const DirectoryListings::Listing> DirectoryListings::FindKept(const Identity& id,
                                                                              std::int64_t modified_ns,
                                                                              std::int64_t changed_ns) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto it = kept_.find(id);
  if (it == kept_.end()) return nullptr;
  // Both times must match exactly; an older time counts as another version too.
  if (it->second.listing->modified_ns != modified_ns || it->second.listing->changed_ns != changed_ns) {
    // Another version of the directory: this listing is of no more use.
    bytes_ -= it->second.listing->bytes;
    // The list entry goes first, since its iterator is stored in the map node erased next.
    uses_.erase(it->second.use);
    kept_.erase(it);
    return nullptr;
  }
  // splice moves the node without invalidating iterators, so the stored one stays good.
  uses_.splice(uses_.begin(), uses_, it->second.use);
  return it->second.listing;
}

void DirectoryListings::Keep(const Identity& id, std::shared_ptr<const Listing> listing) {
  if (listing->bytes > kBytesKept) return;
  std::lock_guard<std::mutex> hold(mutex_);
  // The identity may be present already when two threads miss and read the same directory at once;
  // the later listing then replaces the earlier, whose bytes are taken off first.
  const auto [it, added] = kept_.try_emplace(id);
  if (added) {
    uses_.push_front(id);
    it->second.use = uses_.begin();
  } else {
    bytes_ -= it->second.listing->bytes;
    uses_.splice(uses_.begin(), uses_, it->second.use);
  }
  bytes_ += listing->bytes;
  it->second.listing = std::move(listing);
  // The new listing is at the front and fits the byte limit by itself, so the loop ends before
  // reaching it and the list never runs empty. Lookups that still hold an evicted listing keep it
  // alive through their shared pointer.
  while (kept_.size() > kListingsKept || bytes_ > kBytesKept) {
    const auto oldest = kept_.find(uses_.back());
    bytes_ -= oldest->second.listing->bytes;
    kept_.erase(oldest);
    uses_.pop_back();
  }
}

DirectoryListings& SharedDirectoryListings() {
  static DirectoryListings listings;
  return listings;
}

}  // namespace platform

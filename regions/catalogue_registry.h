// CatalogueRegistry<State>: one State per catalogue, keyed by the
// catalogue's file key (platform/file_key.h), alive while someone uses it.
// Find gives a handle that keeps the entry (and so its State, locks
// included) in place.  When the last handle of a key goes, the entry stays
// among the kIdleKept most recently used idle ones: a catalogue used again
// a moment later (a client's next change) finds the State it left, the
// writer queue's record of its batches included.  Older idle entries are
// freed, so the registry holds the catalogues in use and a few more,
// however many projects a server has seen.
// Thread-safe; a State is built on first use with its default constructor.
// The registry's mutex guards the map, the idle list and each entry's
// count of users and place in that list; a State guards itself (its
// handles reach it without the registry's mutex).
//
// A handle and the idle list hold pointers to the map's elements, never
// iterators: an insertion may rehash the map, which invalidates every
// iterator, while a pointer to an element stays valid until that element
// is erased, and an element is erased only when no handle holds it.
#ifndef REGIONS_CATALOGUE_REGISTRY_H_
#define REGIONS_CATALOGUE_REGISTRY_H_

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

#include "platform/thread_annotations.h"

namespace rfe {

template <typename State>
class CatalogueRegistry {
  struct Entry;
  using Map = std::unordered_map<std::string, Entry>;
  using Element = typename Map::value_type;  // the key and its entry, in place until erased
  using IdleList = std::list<Element*>;
  struct Entry {
    State state;
    // Under the registry's mutex_: Under(mutex_).
    OuterGuarded<std::size_t> users;
    OuterGuarded<typename IdleList::iterator> idle_at;  // valid while users is 0
  };

 public:
  static constexpr std::size_t kIdleKept = 64;

  class Handle {
   public:
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : registry_(other.registry_), element_(other.element_) {
      other.registry_ = nullptr;
    }
    ~Handle() {
      if (registry_ != nullptr) registry_->Leave(element_);
    }

    State& operator*() const { return element_->second.state; }
    State* operator->() const { return &element_->second.state; }
    const std::string& Key() const { return element_->first; }

   private:
    friend class CatalogueRegistry;
    Handle(CatalogueRegistry* registry, Element* element) : registry_(registry), element_(element) {}

    CatalogueRegistry* registry_;  // null once moved from
    Element* element_;             // not erased while this handle counts among its users
  };

  CatalogueRegistry() = default;
  CatalogueRegistry(const CatalogueRegistry&) = delete;
  CatalogueRegistry& operator=(const CatalogueRegistry&) = delete;

  Handle Find(const std::string& key) EXCLUDES(mutex_) {
    MutexLock hold(mutex_);
    const auto [it, added] = entries_.try_emplace(key);
    std::size_t& users = it->second.users.Under(mutex_);
    if (!added && users == 0) idle_.erase(it->second.idle_at.Under(mutex_));
    ++users;
    return Handle(this, &*it);
  }

  // Calls |visit|(state) for each entry in use, with the registry's mutex
  // held: |visit| must not come back into the registry.
  template <typename Visit>
  void ForEach(Visit visit) const EXCLUDES(mutex_) {
    MutexLock hold(mutex_);
    for (const auto& [key, entry] : entries_) visit(entry.state);
  }

  // Entries in use now, and the idle ones kept.
  std::size_t Size() const EXCLUDES(mutex_) {
    MutexLock hold(mutex_);
    return entries_.size();
  }

 private:
  void Leave(Element* element) EXCLUDES(mutex_) {
    MutexLock hold(mutex_);
    if (--element->second.users.Under(mutex_) != 0) return;
    idle_.push_front(element);
    element->second.idle_at.Under(mutex_) = idle_.begin();
    if (idle_.size() > kIdleKept) {
      const Element* oldest = idle_.back();
      idle_.pop_back();
      entries_.erase(entries_.find(oldest->first));
    }
  }

  mutable Mutex mutex_;
  Map entries_ GUARDED_BY(mutex_);
  IdleList idle_ GUARDED_BY(mutex_);  // the entries no handle holds, the most recently left first
};

}  // namespace rfe

#endif  // REGIONS_CATALOGUE_REGISTRY_H_

// CatalogueRegistry<State>: one State per catalogue, keyed by the
// catalogue's file key (platform/file_key.h), alive while someone uses it.
// Find gives a handle that keeps the entry (and so its State, locks
// included) in place; the last handle of a key to go frees the entry, so the
// registry holds only the catalogues in use, however many projects a server
// has seen.
// Thread-safe; a State is built on first use with its default constructor.
#ifndef COMMON_CATALOGUE_REGISTRY_H_
#define COMMON_CATALOGUE_REGISTRY_H_

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace rfe {

template <typename State>
class CatalogueRegistry {
  struct Entry {
    State state;
    std::size_t users = 0;  // guarded by the registry's mutex
  };
  using Map = std::unordered_map<std::string, Entry>;

 public:
  class Handle {
   public:
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : registry_(other.registry_), it_(other.it_) { other.registry_ = nullptr; }
    ~Handle() {
      if (registry_ != nullptr) registry_->Leave(it_);
    }

    State& operator*() const { return it_->second.state; }
    State* operator->() const { return &it_->second.state; }
    const std::string& Key() const { return it_->first; }

   private:
    friend class CatalogueRegistry;
    Handle(CatalogueRegistry* registry, typename Map::iterator it) : registry_(registry), it_(it) {}

    CatalogueRegistry* registry_;
    typename Map::iterator it_;  // an unordered_map's elements stay where they are
  };

  CatalogueRegistry() = default;
  CatalogueRegistry(const CatalogueRegistry&) = delete;
  CatalogueRegistry& operator=(const CatalogueRegistry&) = delete;

  Handle Find(const std::string& key) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = entries_.try_emplace(key).first;
    ++it->second.users;
    return Handle(this, it);
  }

  // Calls |visit|(state) for each entry in use, with the registry's mutex
  // held: |visit| must not come back into the registry.
  template <typename Visit>
  void ForEach(Visit visit) const {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& [key, entry] : entries_) visit(entry.state);
  }

  // Entries in use now.
  std::size_t Size() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return entries_.size();
  }

 private:
  void Leave(typename Map::iterator it) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (--it->second.users == 0) entries_.erase(it);
  }

  mutable std::mutex mutex_;
  Map entries_;  // guarded by mutex_
};

}  // namespace rfe

#endif  // COMMON_CATALOGUE_REGISTRY_H_

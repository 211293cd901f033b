/*
 * Keeps encoded forms in a map, with a recency list of ready keys and a running sum of charges
 * beside it, all under one mutex. GetOrMake marks a key as being made with an entry whose bytes
 * are null, runs the maker without the lock, then fills the entry or erases it and wakes the
 * waiters. Whenever the lock is free, an entry is in the list and in the sum exactly when its
 * bytes are set. KeepStrong later swaps a ready entry's bytes and charge in place.
 */
#include "host/http/encoded_cache.h"

namespace orvel {

std::string EncodedCache::KeyText(const Key& key) {
  // A tag holds no NUL.
  std::string text;
  text.reserve(key.tag.size() + 8);
  text.append(key.tag).push_back('\0');
  text.append(CodingName(key.coding));
  return text;
}

// A 34-character tag with "gzip" has a key of 34 + 1 + 4 = 39 bytes, so a form of 1000 counts 1000
// + 78 + 192 = 1270.
size_t EncodedCache::EntryBytes(const Key& key, size_t form_bytes) {
  // The key is held twice: by the map and by the recency list.
  return form_bytes + 2 * KeyText(key).size() + kEntryOverheadBytes;
}

void EncodedCache::Touch(Entry& entry) { lru_.splice(lru_.begin(), lru_, entry.used); }

// For ready entries alone: one still being made has no place in the list, so its |used| must not
// be erased.
void EncodedCache::Drop(std::unordered_map<std::string, Entry>::iterator entry) {
  held_bytes_ -= entry->second.charged;
  lru_.erase(entry->second.used);
  entries_.erase(entry);
}

// Entries being made are not in the list, so they are never dropped here. Callers check |incoming|
// against the budget first; a larger one would empty the cache and still not fit.
void EncodedCache::MakeRoom(size_t incoming) {
  while (!lru_.empty() && held_bytes_ + incoming > budget_) Drop(entries_.find(lru_.back()));
}

bool EncodedCache::Knows(std::string_view tag) {
  rfe::MutexLock lock(mutex_);
  for (ContentCoding coding : {ContentCoding::kGzip, ContentCoding::kBrotli}) {
    auto found = entries_.find(KeyText({tag, coding}));
    if (found != entries_.end() && found->second.bytes) return true;
  }
  return false;
}

EncodedCache::Entry* EncodedCache::ReadyEntry(const Key& key, size_t text_bytes) {
  auto found = entries_.find(KeyText(key));
  if (found == entries_.end() || !found->second.bytes || found->second.text_bytes != text_bytes) return nullptr;
  return &found->second;
}

void EncodedCache::UnclaimStrong(const Key& key, size_t text_bytes) {
  rfe::MutexLock lock(mutex_);
  Entry* entry = ReadyEntry(key, text_bytes);
  if (entry != nullptr && !entry->strong) entry->strong_claimed = false;
}

bool EncodedCache::KeepStrong(const Key& key, size_t text_bytes, std::string form) {
  const std::string text = KeyText(key);
  const size_t charge = form.size() + 2 * text.size() + kEntryOverheadBytes;
  if (charge > budget_) return false;
  auto bytes = std::make_shared<const std::string>(std::move(form));
  rfe::MutexLock lock(mutex_);
  Entry* entry = ReadyEntry(key, text_bytes);
  // A strong form is made to be smaller; one that is not leaves the fast
  // one in place (br's highest qualities lose to its fast one on some
  // very regular texts).
  if (entry == nullptr || entry->strong || bytes->size() >= entry->bytes->size()) return false;
  // Out of the recency list while room is made, so that the room is not
  // made by dropping the entry itself.
  held_bytes_ -= entry->charged;
  // From here until the new push the key is in the map but not in the list; |entry| stays valid
  // because erasing other map nodes does not move it.
  lru_.erase(entry->used);
  MakeRoom(charge);
  lru_.push_front(text);
  entry->bytes = std::move(bytes);
  entry->strong = true;
  entry->charged = charge;
  entry->used = lru_.begin();
  held_bytes_ += charge;
  return true;
}

EncodedCache::Bytes EncodedCache::GetOrMake(const Key& key, size_t text_bytes,
                                            const std::function<std::string()>& make, Found* found_form) {
  if (found_form != nullptr) *found_form = Found{};
  const std::string text = KeyText(key);
  {
    rfe::MutexLock lock(mutex_);
    // Looks the key up afresh after each wait: the making may have thrown or its form been too
    // large, and then the first waiter to find the key gone makes it.
    while (true) {
      auto found = entries_.find(text);
      if (found == entries_.end()) break;
      if (!found->second.bytes) {
        // Another caller makes it: until it is made, or gone.
        made_.Wait(mutex_, [this, &text]() REQUIRES(mutex_) {
          const auto entry = entries_.find(text);
          return entry == entries_.end() || entry->second.bytes != nullptr;
        });
        continue;
      }
      if (found->second.text_bytes == text_bytes) {
        Entry& entry = found->second;
        Touch(entry);
        if (found_form != nullptr) {
          found_form->strong = entry.strong;
          found_form->claimed_strong = !entry.strong && !entry.strong_claimed;
          // Set under the same lock that read it, so two callers cannot both be told to make the
          // strong form.
          entry.strong_claimed = entry.strong_claimed || found_form->claimed_strong;
        }
        return entry.bytes;
      }
      Drop(found);  // made from another text: replaced
      break;
    }
    entries_.emplace(text, Entry{});
  }
  Bytes bytes;
  try {
    bytes = std::make_shared<const std::string>(make());
  } catch (...) {
    {
      rfe::MutexLock lock(mutex_);
      entries_.erase(text);
    }
    made_.NotifyAll();
    throw;
  }
  {
    rfe::MutexLock lock(mutex_);
    // Still there: others wait on an entry with null bytes, and MakeRoom cannot reach it.
    auto found = entries_.find(text);
    const size_t charge = bytes->size() + 2 * text.size() + kEntryOverheadBytes;
    if (charge > budget_) {
      entries_.erase(found);
    } else {
      MakeRoom(charge);
      lru_.push_front(text);
      found->second.bytes = bytes;
      found->second.text_bytes = text_bytes;
      found->second.charged = charge;
      found->second.used = lru_.begin();
      found->second.strong_claimed = found_form != nullptr;
      held_bytes_ += charge;
      if (found_form != nullptr) found_form->claimed_strong = true;
    }
  }
  made_.NotifyAll();
  return bytes;
}

size_t EncodedCache::held_bytes() const {
  rfe::MutexLock lock(mutex_);
  return held_bytes_;
}

}  // namespace orvel

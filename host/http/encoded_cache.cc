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

size_t EncodedCache::EntryBytes(const Key& key, size_t form_bytes) {
  // The key is held twice: by the map and by the recency list.
  return form_bytes + 2 * KeyText(key).size() + kEntryOverheadBytes;
}

void EncodedCache::Touch(Entry& entry) { lru_.splice(lru_.begin(), lru_, entry.used); }

void EncodedCache::Drop(std::unordered_map<std::string, Entry>::iterator entry) {
  held_bytes_ -= entry->second.charged;
  lru_.erase(entry->second.used);
  entries_.erase(entry);
}

void EncodedCache::MakeRoom(size_t incoming) {
  while (!lru_.empty() && held_bytes_ + incoming > budget_) Drop(entries_.find(lru_.back()));
}

bool EncodedCache::Knows(std::string_view tag) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (ContentCoding coding : {ContentCoding::kGzip, ContentCoding::kBrotli}) {
    auto found = entries_.find(KeyText({tag, coding}));
    if (found != entries_.end() && found->second.bytes) return true;
  }
  return false;
}

EncodedCache::Bytes EncodedCache::GetOrMake(const Key& key, size_t text_bytes,
                                            const std::function<std::string()>& make) {
  const std::string text = KeyText(key);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      auto found = entries_.find(text);
      if (found == entries_.end()) break;
      if (!found->second.bytes) {
        made_.wait(lock);  // another caller makes it
        continue;
      }
      if (found->second.text_bytes == text_bytes) {
        Touch(found->second);
        return found->second.bytes;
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
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.erase(text);
    }
    made_.notify_all();
    throw;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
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
      held_bytes_ += charge;
    }
  }
  made_.notify_all();
  return bytes;
}

size_t EncodedCache::held_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_bytes_;
}

}  // namespace orvel

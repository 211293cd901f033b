// Encoded forms of tagged answers, made once and kept within a budget.
//
// A form is kept by what it encodes: the catalogue (the request target
// that the plug-in answered, or the page's file), the answer's tag and the
// coding, with the length of the text it was made from, so that a later
// answer of the same catalogue with the same tag (and length) is sent from
// the form kept, without reading or encoding its text again.  A tag names the text it was made
// from; the catalogue is part of the key so that one catalogue's text can
// never be sent for another's, whatever their tags.
//
// The bytes kept by ready forms stay within budget_bytes (0 keeps none):
// making room drops the least recently used first, and a form larger than
// the whole budget is made and returned without being kept.  While a form
// is made, others who ask for the same key wait for it instead of making
// it again; a making that throws leaves the key free, and its waiters make
// the form themselves.  Thread-safe.
#ifndef HOST_ENCODED_CACHE_H_
#define HOST_ENCODED_CACHE_H_

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/content_coding.h"

namespace orvel {

class EncodedCache {
 public:
  // The budget unless --encoded-cache says otherwise.
  static constexpr size_t kDefaultBudgetBytes = 64u << 20;

  using Bytes = std::shared_ptr<const std::string>;

  struct Key {
    std::string_view catalogue;
    std::string_view tag;
    ContentCoding coding;
  };

  explicit EncodedCache(size_t budget_bytes) : budget_(budget_bytes) {}
  EncodedCache(const EncodedCache&) = delete;
  EncodedCache& operator=(const EncodedCache&) = delete;

  // The form kept for |key| made from a text of |text_bytes|, or the one
  // |make| returns, kept when it fits (in place of one made from a text of
  // another length).
  Bytes GetOrMake(const Key& key, size_t text_bytes, const std::function<std::string()>& make);

  // True when a form of |catalogue| and |tag| is kept, in any coding: its
  // text was large enough to be encoded.
  bool Knows(std::string_view catalogue, std::string_view tag);

  size_t held_bytes() const;

 private:
  struct Entry {
    Bytes bytes;                            // null while it is made
    size_t text_bytes = 0;
    std::list<std::string>::iterator used;  // in lru_ once made
  };

  static std::string KeyText(const Key& key);
  // Drops the least recently used ready forms until |incoming| more fit.
  void MakeRoom(size_t incoming);
  void Touch(Entry& entry);
  void Drop(std::unordered_map<std::string, Entry>::iterator entry);

  const size_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable made_;                     // a making ended
  std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_
  std::list<std::string> lru_;                       // ready keys, most recent first; guarded by mutex_
  size_t held_bytes_ = 0;                            // of the ready forms; guarded by mutex_
};

}  // namespace orvel

#endif  // HOST_ENCODED_CACHE_H_

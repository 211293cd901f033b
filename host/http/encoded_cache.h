// Encoded forms of tagged answers, made once and kept within a budget.
//
// A form is kept by the text it encodes: the answer's strong tag, which
// names the exact bytes of the text (XXH3-128 of them, for the plug-in's
// catalogues and the page's files alike), with the coding and the length
// of the text.  A catalogue at one version has one key however its
// request is spelt (another path before the plug-in's prefix, other
// query parameters): a request target is never part of a key, so that
// clients cannot make keys of their own.  A later answer with the same tag
// (and length) is sent from the form kept, without reading or encoding
// its text again.
//
// Every byte of a ready form's entry counts against budget_bytes (0 keeps
// none): the form, its key (held twice) and kEntryOverheadBytes for the records that
// hold them.  Making room drops the least recently used first, and a form
// larger than the whole budget is made and returned without being kept.
// While a form is made, others who ask for the same key wait for it
// instead of making it again; a making that throws leaves the key free,
// and its waiters make the form themselves.  Thread-safe.
#ifndef HOST_HTTP_ENCODED_CACHE_H_
#define HOST_HTTP_ENCODED_CACHE_H_

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/http/content_coding.h"

namespace orvel {

class EncodedCache {
 public:
  // The budget unless --encoded-cache says otherwise.
  static constexpr size_t kDefaultBudgetBytes = 64u << 20;

  using Bytes = std::shared_ptr<const std::string>;

  // What an entry holds beside its form and its key: the map's node, the
  // recency list's node, the shared form's control block and the strings'
  // own records.
  static constexpr size_t kEntryOverheadBytes = 192;

  struct Key {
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

  // True when a form of |tag| is kept, in any coding: its text was large
  // enough to be encoded.
  bool Knows(std::string_view tag);

  // What an entry of |key| and a form of |form_bytes| counts.
  static size_t EntryBytes(const Key& key, size_t form_bytes);

  size_t held_bytes() const;

 private:
  struct Entry {
    Bytes bytes;                            // null while it is made
    size_t text_bytes = 0;
    size_t charged = 0;                     // of held_bytes_, once made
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
  size_t held_bytes_ = 0;                            // of the ready entries; guarded by mutex_
};

}  // namespace orvel

#endif  // HOST_HTTP_ENCODED_CACHE_H_

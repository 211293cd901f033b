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
// and its waiters make the form themselves.
//
// A key first holds the fast form of its coding; its strong form, made
// later by one caller that claims it, takes the fast one's
// place (KeepStrong) when it fits the budget, and is found from then on.
// Nobody waits for a strong form: until it is kept the fast one is found.
// Thread-safe.
#ifndef HOST_HTTP_ENCODED_CACHE_H_
#define HOST_HTTP_ENCODED_CACHE_H_

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/http/content_coding.h"
#include "platform/thread_annotations.h"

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

  // What GetOrMake tells of the form it gives.
  struct Found {
    bool strong = false;          // the strong form
    bool claimed_strong = false;  // the caller is to make the strong form
  };

  // The form kept for |key| made from a text of |text_bytes|, or the one
  // |make| returns, kept when it fits (in place of one made from a text of
  // another length).  With |found|, it says which form it is, and claims
  // the strong form for the caller when the key holds the fast one and
  // nobody has claimed it: that caller makes it, then keeps it
  // (KeepStrong) or gives the claim back (UnclaimStrong).
  Bytes GetOrMake(const Key& key, size_t text_bytes, const std::function<std::string()>& make,
                  Found* found = nullptr);

  void UnclaimStrong(const Key& key, size_t text_bytes);

  // Puts |form|, the strong form, in place of the fast one that |key|
  // holds for a text of |text_bytes|, making room as GetOrMake does; false
  // (the fast one kept, the claim kept, so that it is not made again) when
  // the key holds no such form any more, |form| is no smaller than it, or
  // |form| would not fit the budget.
  bool KeepStrong(const Key& key, size_t text_bytes, std::string form);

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
    bool strong = false;                    // |bytes| is the strong form
    bool strong_claimed = false;            // a caller makes the strong form, or made it
    std::list<std::string>::iterator used;  // in lru_ once made
  };

  static std::string KeyText(const Key& key);
  // Drops the least recently used ready forms until |incoming| more fit.
  void MakeRoom(size_t incoming) REQUIRES(mutex_);
  void Touch(Entry& entry) REQUIRES(mutex_);
  void Drop(std::unordered_map<std::string, Entry>::iterator entry) REQUIRES(mutex_);
  // The ready entry of |key| for a text of |text_bytes|, else null.
  Entry* ReadyEntry(const Key& key, size_t text_bytes) REQUIRES(mutex_);

  const size_t budget_;
  mutable rfe::Mutex mutex_;
  rfe::CondVar made_;  // a making ended
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mutex_);
  std::list<std::string> lru_ GUARDED_BY(mutex_);  // ready keys, most recent first
  size_t held_bytes_ GUARDED_BY(mutex_) = 0;       // of the ready entries
};

}  // namespace orvel

#endif  // HOST_HTTP_ENCODED_CACHE_H_

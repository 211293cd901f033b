// The origins that may read the answers (what the host names in
// Access-Control-Allow-Origin) and those whose pages may change catalogues.
//
//   - Default: every origin reads ("*"); no page of another origin changes.
//   - "*": every origin reads and changes.
//   - A list ("https://a.example, http://127.0.0.1:8080"): those origins
//     read and change.  An answer to a request whose Origin is on the list
//     carries that origin (and "Vary: Origin"), any other answer carries
//     none, so a browser keeps pages of other origins from reading it.
// The server's own pages always change (ChangeRefused).  Thread-safe once
// built: only read.
#ifndef HOST_HTTP_ORIGIN_POLICY_H_
#define HOST_HTTP_ORIGIN_POLICY_H_

#include <string>
#include <string_view>
#include <vector>

namespace orvel {

class OriginPolicy {
 public:
  OriginPolicy() = default;  // any origin reads, none changes

  // Parses a comma-separated list of origins, or "*".  False and |error|
  // set for an empty list or an entry that is not "scheme://host[:port]".
  static bool Parse(std::string_view list, OriginPolicy* policy, std::string* error);

  bool any() const { return any_; }

  // The value of Access-Control-Allow-Origin for a request that sent
  // |origin| (empty when it sent none), or "" when the answer must carry
  // no such header.
  std::string AllowedOrigin(std::string_view origin) const;
  // The same for an answer that names people (a catalogue's history): the
  // origin only when the list names it, never "*".
  std::string ListedOrigin(std::string_view origin) const;

  // Whether a page of |origin| (empty: unknown) may change catalogues.
  bool MayChange(std::string_view origin) const;

 private:
  bool Listed(std::string_view origin) const;

  bool any_ = true;
  bool any_changes_ = false;
  std::vector<std::string> origins_;
};

}  // namespace orvel

#endif  // HOST_HTTP_ORIGIN_POLICY_H_

// Who sent a request: the client's address and the user that a login in
// front of the server let in, as the plug-in (REMOTE_ADDR, REMOTE_USER)
// and the access log see them.
//
// The connection's peer is the client, unless the peer is one of the
// trusted proxies (--trust-proxy: addresses and CIDR ranges, IPv4 and
// IPv6; none by default).  For a request from a trusted proxy:
//   - the client is the rightmost address of X-Forwarded-For (all its
//     lines, in order) that is not a trusted proxy; the leftmost when
//     every one is; the proxy itself when the field is absent or empty.
//     An entry that is no address ends the walk, and the nearest trusted
//     hop stands: a trusted proxy only ever appends addresses, so such an
//     entry came from the client and tells nothing.  "[v6]:port" and
//     "v4:port" entries count as their address;
//   - the user is the value of the user header (--user-header, default
//     X-Remote-User), which the proxy sets from its own login.  Absent,
//     empty, given twice or holding a control character: no user.
// From any other peer both fields are ignored: the client is the peer and
// there is no user.  The user header is never a login of its own; it only
// says whom a trusted proxy let in.
//
// With proxies trusted, an IPv4 peer or entry written as IPv6
// (::ffff:a.b.c.d) is matched and written as IPv4; with none, the peer
// stays as the connection wrote it.  Thread-safe once built: only read.
#ifndef HOST_HTTP_CLIENT_IDENTITY_H_
#define HOST_HTTP_CLIENT_IDENTITY_H_

#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/http/answer_head.h"

namespace orvel {

// The address of |text|, an IPv4 address written as IPv6 (::ffff:a.b.c.d)
// taken as IPv4; nothing when |text| is no address.
std::optional<boost::asio::ip::address> ParseIpAddress(std::string_view text);

struct ClientIdentity {
  std::string address;  // as written in the logs; the peer's text when it is no address
  std::string user;     // empty: none
};

class ClientIdentityRules {
 public:
  static constexpr std::string_view kDefaultUserHeader = "X-Remote-User";

  ClientIdentityRules() = default;  // no proxy trusted

  // Parses --trust-proxy's comma-separated list of addresses and ranges
  // ("10.0.0.0/8", "::1", "fd00::/8").  False and |error| set for an empty
  // list, an entry that is no address, or a prefix length too long for its
  // family.
  static bool Parse(std::string_view list, ClientIdentityRules* rules, std::string* error);

  // Sets the field that names the user; false and |error| set when |name|
  // is no field name.
  bool SetUserHeader(std::string_view name, std::string* error);

  bool trusts_any() const { return !ranges_.empty(); }
  const std::string& user_header() const { return user_header_; }

  // Who sent a request of |headers| through a connection from |peer| (an
  // address's text, or anything else when it is unknown).
  ClientIdentity Identify(std::string_view peer, const HeaderFields& headers) const;

 private:
  struct Range {
    std::array<std::uint8_t, 16> bytes{};
    bool v6 = false;
    int prefix = 0;  // leading bits that must match
  };

  bool Trusted(const Range& address) const;

  std::vector<Range> ranges_;
  std::string user_header_{kDefaultUserHeader};
};

}  // namespace orvel

#endif  // HOST_HTTP_CLIENT_IDENTITY_H_

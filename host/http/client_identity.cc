/*
 * Works out which client and user a request came from, using the forwarded fields only when the
 * connection's peer lies in a configured proxy range. Parsing turns each range into raw bytes, a
 * family and a prefix length, and identifying brings addresses into the same form, so one bitwise
 * test serves the peer and the hops alike. Mapped IPv4 addresses are folded to IPv4 on both sides,
 * or the families would not match. The rules have to be set up before threads share them.
 */
#include "host/http/client_identity.h"

#include "host/http/comma_list.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace orvel {
namespace {

namespace ip = boost::asio::ip;

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The 16 bytes of |address| (an IPv4 one in the first 4), and its family.
void AddressBytes(const ip::address& address, std::array<std::uint8_t, 16>* bytes, bool* v6) {
  *v6 = address.is_v6();
  if (*v6) {
    *bytes = address.to_v6().to_bytes();
    return;
  }
  *bytes = {};
  const auto v4 = address.to_v4().to_bytes();
  std::copy(v4.begin(), v4.end(), bytes->begin());
}

// An X-Forwarded-For entry: an address, "[v6]" or "[v6]:port", or
// "v4:port".
std::optional<ip::address> ParseForwardedEntry(std::string_view entry) {
  // In "[::1]:80" the bracket closes at 4, so substr(1, 3) gives "::1"; the port is dropped
  // unread.
  if (!entry.empty() && entry.front() == '[') {
    const size_t close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return ParseIpAddress(entry.substr(1, close - 1));
  }
  // A single colon means "v4:port", since an IPv6 address has at least two: "::1" falls through to
  // the plain parse below.
  if (const size_t colon = entry.find(':'); colon != std::string_view::npos && entry.rfind(':') == colon) {
    return ParseIpAddress(entry.substr(0, colon));
  }
  return ParseIpAddress(entry);
}

// Visible characters and blanks only: no byte below 0x20, nor DEL.
bool Printable(std::string_view text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Taken as unsigned, bytes from 0x80 up pass, so a name in UTF-8 is kept.
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

// The token characters of a field name.
bool IsFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

}  // namespace

std::optional<ip::address> ParseIpAddress(std::string_view text) {
  boost::system::error_code error;
  ip::address address = ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

bool ClientIdentityRules::Parse(std::string_view list, ClientIdentityRules* rules, std::string* error) {
  ClientIdentityRules parsed;
  // |*rules| is replaced whole at the end, so a user header set earlier has to be carried over. A
  // failed parse leaves |*rules| as it was.
  parsed.user_header_ = rules->user_header_;
  for (const std::string_view entry : CommaList(list)) {
    const size_t slash = entry.find('/');
    const std::optional<ip::address> address = ParseIpAddress(entry.substr(0, slash));
    if (!address) {
      *error = "--trust-proxy: \"" + std::string(entry) + "\" is not an address or a range like 10.0.0.0/8";
      return false;
    }
    Range range;
    AddressBytes(*address, &range.bytes, &range.v6);
    const int bits = range.v6 ? 128 : 32;
    // Without a slash the whole address has to match.
    range.prefix = bits;
    if (slash != std::string_view::npos) {
      const std::string_view length = entry.substr(slash + 1);
      const auto [end, failure] = std::from_chars(length.data(), length.data() + length.size(), range.prefix);
      if (failure != std::errc() || end != length.data() + length.size() || range.prefix < 0 ||
          range.prefix > bits) {
        *error = "--trust-proxy: \"" + std::string(entry) + "\" has no prefix length from 0 to " +
                 std::to_string(bits);
        return false;
      }
    }
    parsed.ranges_.push_back(range);
  }
  if (parsed.ranges_.empty()) {
    *error = "--trust-proxy: the list names no address";
    return false;
  }
  *rules = std::move(parsed);
  return true;
}

bool ClientIdentityRules::SetUserHeader(std::string_view name, std::string* error) {
  if (!IsFieldName(name)) {
    *error = "--user-header: \"" + std::string(name) + "\" is not a header name";
    return false;
  }
  user_header_ = name;
  return true;
}

bool ClientIdentityRules::Trusted(const Range& address) const {
  for (const Range& range : ranges_) {
    if (range.v6 != address.v6) continue;
    const int whole = range.prefix / 8;
    const int rest = range.prefix % 8;
    if (!std::equal(range.bytes.begin(), range.bytes.begin() + whole, address.bytes.begin())) continue;
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    if (rest == 0 || (range.bytes[whole] & mask) == (address.bytes[whole] & mask)) return true;
  }
  return false;
}

ClientIdentity ClientIdentityRules::Identify(std::string_view peer, const HeaderFields& headers) const {
  // The prefix stays 0 here; Trusted() takes it from the configured ranges alone.
  const auto as_range = [](const ip::address& address) {
    Range range;
    AddressBytes(address, &range.bytes, &range.v6);
    return range;
  };
  ClientIdentity identity;
  identity.address = peer;
  if (ranges_.empty()) return identity;  // nothing to believe: the peer as the connection wrote it
  const std::optional<ip::address> peer_address = ParseIpAddress(peer);
  if (peer_address) identity.address = peer_address->to_string();
  if (!peer_address || !Trusted(as_range(*peer_address))) return identity;

  // The entries of every X-Forwarded-For line, in order, walked from the
  // right while they are trusted hops.
  std::vector<std::string_view> entries;
  const std::string* user = nullptr;
  int users = 0;
  for (const auto& [name, value] : headers) {
    if (SameName(name, user_header_)) {
      user = &value;
      ++users;
    }
    if (!SameName(name, "X-Forwarded-For")) continue;
    const std::vector<std::string_view> line = CommaList(value);
    entries.insert(entries.end(), line.begin(), line.end());
  }
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const std::optional<ip::address> hop = ParseForwardedEntry(*entry);
    if (!hop) break;
    identity.address = hop->to_string();
    if (!Trusted(as_range(*hop))) break;
  }
  // A count of one also guarantees that |user| is not null.
  if (users == 1 && Printable(*user)) identity.user = *user;
  return identity;
}

}  // namespace orvel

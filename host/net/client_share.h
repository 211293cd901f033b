// The client that a connection's slot is counted against, at the
// per-client share of the connection limit.
//
// An IPv4 client is its address.  An IPv6 client is its network of
// |ipv6_prefix_bits| (64 by default): one host is commonly given a whole
// /64, so counting each of its addresses apart would give it as many
// shares as it cares to use.  An IPv4 address mapped into IPv6
// (::ffff:a.b.c.d, from a dual-stack listener) is the IPv4 client.
#ifndef HOST_NET_CLIENT_SHARE_H_
#define HOST_NET_CLIENT_SHARE_H_

#include <string>
#include <string_view>

namespace orvel {

inline constexpr int kDefaultIpv6ClientPrefixBits = 64;

// The share's key of the client at |address| (as the peer's address is
// written: "192.0.2.1", "2001:db8::1"); anything that is not an address
// is its own key.
std::string ClientShareKey(std::string_view address, int ipv6_prefix_bits);

}  // namespace orvel

#endif  // HOST_NET_CLIENT_SHARE_H_

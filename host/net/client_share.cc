#include "host/net/client_share.h"

#include <boost/asio/ip/address.hpp>

namespace orvel {

std::string ClientShareKey(std::string_view address, int ipv6_prefix_bits) {
  boost::system::error_code error;
  const boost::asio::ip::address parsed = boost::asio::ip::make_address(std::string(address), error);
  if (error || !parsed.is_v6()) return std::string(address);
  const boost::asio::ip::address_v6 v6 = parsed.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  boost::asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  const int bits = ipv6_prefix_bits < 0 ? 0 : ipv6_prefix_bits > 128 ? 128 : ipv6_prefix_bits;
  for (int i = 0; i < 16; ++i) {
    const int kept = bits - 8 * i;  // of this byte's bits, from its top
    if (kept >= 8) continue;
    bytes[i] = kept <= 0 ? 0 : static_cast<unsigned char>(bytes[i] & (0xFF << (8 - kept)));
  }
  // The scope (an interface's index) stays out: a network is one client.
  return boost::asio::ip::address_v6(bytes).to_string() + "/" + std::to_string(bits);
}

}  // namespace orvel

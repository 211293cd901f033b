// The client that a connection counts against at the per-client share: an
// IPv4 address, an IPv6 network.
#include "host/net/client_share.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

TEST(ClientShareTest, AnIpv4ClientIsItsAddressAndAnIpv6OneItsNetwork) {
  struct Case {
    const char* address;
    int bits;
    const char* key;
  } cases[] = {
      {"192.0.2.1", 64, "192.0.2.1"},
      {"127.0.0.2", 64, "127.0.0.2"},
      {"2001:db8:1:2:3:4:5:6", 64, "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff::1", 64, "2001:db8:1:2::/64"},  // the same /64
      {"2001:db8:1:3::1", 64, "2001:db8:1:3::/64"},       // the next one
      {"2001:db8:1:2:3:4:5:6", 48, "2001:db8:1::/48"},
      {"2001:db8:1:2:3:4:5:6", 60, "2001:db8:1::/60"},
      {"2001:db8:1:ff:3:4:5:6", 60, "2001:db8:1:f0::/60"},
      {"2001:db8::1", 128, "2001:db8::1/128"},
      {"::1", 64, "::/64"},
      {"::ffff:192.0.2.7", 64, "192.0.2.7"},  // from a dual-stack listener
      {"fe80::1%2", 64, "fe80::/64"},           // the scope is not the client
      {"-", 64, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.address << " /" << c.bits);
    EXPECT_EQ(ClientShareKey(c.address, c.bits), c.key);
  }
}

}  // namespace
}  // namespace orvel

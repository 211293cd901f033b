// Which Host values name this server: the default's and a list's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

#include "host/http/server_names.h"

namespace orvel {
namespace {

// Checks which Host values a ServerNames accepts, built either by Parse from a comma-separated
// list or by Default from the listen address. Listed turns a list into names for the table of
// hosts; a list that does not parse is recorded as a failure there, and the test goes on with the
// names as they are. The other tests cover the default for one address and for every interface,
// and the lists that Parse refuses.
ServerNames Listed(const char* list) {
  ServerNames names;
  std::string error;
  EXPECT_TRUE(ServerNames::Parse(list, &names, &error)) << error;
  return names;
}

TEST(ServerNamesTest, HostsAreMatchedByNameAddressAndPort) {
  struct Case {
    const char* list;  // null: the default for 127.0.0.1
    const char* host;
    bool named;
  } cases[] = {
      {nullptr, "127.0.0.1:8080", true},
      {nullptr, "127.0.0.1", true},
      {nullptr, "127.9.9.9:1", true},  // every loopback address
      {nullptr, "[::1]:8080", true},
      {nullptr, "[0:0:0:0:0:0:0:1]:8080", true},
      {nullptr, "[::ffff:127.0.0.1]:80", true},
      {nullptr, "localhost:8080", true},
      {nullptr, "LocalHost.:8080", true},
      {nullptr, "evil.test:8080", false},  // a rebound name
      {nullptr, "localhost.evil.test", false},
      {nullptr, "192.0.2.7:8080", false},
      {nullptr, "", false},
      {nullptr, "::1", false},  // an IPv6 Host needs its brackets
      {nullptr, "127.0.0.1:", false},
      {nullptr, "127.0.0.1:99999", false},
      {nullptr, "[::1", false},
      {nullptr, "local host", false},
      {"example.org, 192.0.2.7:8080, [2001:db8::1]", "Example.ORG", true},
      {"example.org, 192.0.2.7:8080, [2001:db8::1]", "example.org:443", true},
      {"example.org, 192.0.2.7:8080, [2001:db8::1]", "192.0.2.7:8080", true},
      {"example.org, 192.0.2.7:8080, [2001:db8::1]", "192.0.2.7:8081", false},
      {"example.org, 192.0.2.7:8080, [2001:db8::1]", "192.0.2.7", false},
      {"example.org, 192.0.2.7:8080, [2001:db8::1]", "[2001:db8:0::1]:9", true},
      {"example.org, 192.0.2.7:8080, [2001:db8::1]", "127.0.0.1:8080", false},  // the list replaces the default
      {"example.org, 192.0.2.7:8080, [2001:db8::1]", "www.example.org", false},
      {"2001:db8::1", "[2001:db8::1]", true},  // a list may write an IPv6 address bare
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list ? c.list : "(default)") + " / " + c.host);
    const ServerNames names = c.list ? Listed(c.list) : ServerNames::Default("127.0.0.1");
    EXPECT_EQ(names.Names(c.host), c.named);
  }
}

TEST(ServerNamesTest, TheDefaultNamesTheListenAddressOrEveryInterfaceAndTheHostName) {
  const ServerNames specific = ServerNames::Default("192.0.2.7");
  EXPECT_TRUE(specific.Names("192.0.2.7:8080"));
  EXPECT_TRUE(specific.Names("localhost:8080"));
  EXPECT_FALSE(specific.Names("192.0.2.8:8080"));

  // One byte more than the longest host name, for the NUL.
  char host_name[HOST_NAME_MAX + 1] = "";
  ASSERT_EQ(gethostname(host_name, sizeof host_name), 0);
  const ServerNames wildcard = ServerNames::Default("0.0.0.0");
  EXPECT_TRUE(wildcard.Names(std::string(host_name) + ":8080")) << wildcard.Describe();
  // The machine's own name is accepted for the wildcard address, not for a specific one.
  EXPECT_FALSE(specific.Names(std::string(host_name) + ":8080"));
  EXPECT_FALSE(wildcard.Names("evil.test:8080"));
  EXPECT_NE(wildcard.Describe().find("loopback"), std::string::npos);
}

TEST(ServerNamesTest, BadListsAreRefused) {
  // The first two lists hold no entry, and 70000 is above 65535, the highest port. The message
  // must contain the option's name, which tells the reader which setting was refused.
  for (const char* list : {"", " , ", "exa mple.org", "example.org:", "example.org:70000", "[::1", "a/b",
                           "http://example.org"}) {
    ServerNames names;
    std::string error;
    EXPECT_FALSE(ServerNames::Parse(list, &names, &error)) << list;
    EXPECT_NE(error.find("--server-name"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace orvel

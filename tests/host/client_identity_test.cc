// Who sent a request: the client's address and user from the peer, and
// from the forwarded fields of a trusted proxy only.
#include <gtest/gtest.h>

#include <string>

#include "host/http/client_identity.h"

namespace orvel {
namespace {

ClientIdentityRules Rules(const char* trusted, const char* user_header = nullptr) {
  ClientIdentityRules rules;
  std::string error;
  if (user_header != nullptr) {
    EXPECT_TRUE(rules.SetUserHeader(user_header, &error)) << error;
  }
  if (trusted != nullptr) {
    EXPECT_TRUE(ClientIdentityRules::Parse(trusted, &rules, &error)) << error;
  }
  return rules;
}

TEST(ClientIdentityTest, ForwardedFieldsCountOnlyFromTrustedProxies) {
  struct Case {
    const char* trusted;  // null: the default, none
    const char* peer;
    HeaderFields headers;
    const char* address;
    const char* user;
  } cases[] = {
      // No proxy trusted: the peer, whatever the fields say.
      {nullptr, "127.0.0.1", {{"X-Forwarded-For", "203.0.113.9"}, {"X-Remote-User", "alice"}}, "127.0.0.1", ""},
      // A peer that is not trusted forges both: ignored.
      {"127.0.0.1", "198.51.100.4", {{"X-Forwarded-For", "10.1.1.1"}, {"X-Remote-User", "root"}}, "198.51.100.4", ""},
      // The trusted proxy: the rightmost untrusted entry, and the user.
      {"127.0.0.1", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.9"}, {"X-Remote-User", "alice"}}, "203.0.113.9",
       "alice"},
      {"127.0.0.1", "127.0.0.1", {{"x-forwarded-for", "1.1.1.1, 203.0.113.9"}}, "203.0.113.9", ""},
      // Trusted hops are walked over, across lines, from the right.
      {"127.0.0.1, 10.0.0.0/8", "127.0.0.1", {{"X-Forwarded-For", "1.1.1.1, 203.0.113.9"},
                                              {"X-Forwarded-For", "10.2.3.4"}}, "203.0.113.9", ""},
      // Every entry trusted: the leftmost.
      {"10.0.0.0/8", "10.0.0.1", {{"X-Forwarded-For", "10.9.9.9, 10.0.0.2"}}, "10.9.9.9", ""},
      // No field, or an empty one: the proxy itself.
      {"127.0.0.1", "127.0.0.1", {}, "127.0.0.1", ""},
      {"127.0.0.1", "127.0.0.1", {{"X-Forwarded-For", " , "}}, "127.0.0.1", ""},
      // An entry that is no address ends the walk at the nearest trusted hop.
      {"127.0.0.1, 10.0.0.0/8", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.9, junk, 10.0.0.5"}}, "10.0.0.5", ""},
      {"127.0.0.1", "127.0.0.1", {{"X-Forwarded-For", "<script>"}}, "127.0.0.1", ""},
      // Ports and brackets; IPv6 ranges; IPv4 peers written as IPv6.
      {"127.0.0.1", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.9:5123"}}, "203.0.113.9", ""},
      {"127.0.0.1", "127.0.0.1", {{"X-Forwarded-For", "[2001:db8::7]:443"}}, "2001:db8::7", ""},
      {"fd00::/8", "fd12::1", {{"X-Forwarded-For", "2001:db8::7, fdff::2"}}, "2001:db8::7", ""},
      {"fd00::/8", "fe80::1", {{"X-Forwarded-For", "2001:db8::7"}}, "fe80::1", ""},
      {"127.0.0.1", "::ffff:127.0.0.1", {{"X-Forwarded-For", "203.0.113.9"}}, "203.0.113.9", ""},
      {"10.0.0.0/8", "::ffff:192.0.2.1", {}, "192.0.2.1", ""},
      {nullptr, "::ffff:192.0.2.1", {}, "::ffff:192.0.2.1", ""},
      // A range's bits beyond its prefix do not count; those within do.
      {"192.168.4.0/22", "192.168.7.255", {{"X-Forwarded-For", "1.2.3.4"}}, "1.2.3.4", ""},
      {"192.168.4.0/22", "192.168.8.1", {{"X-Forwarded-For", "1.2.3.4"}}, "192.168.8.1", ""},
      {"0.0.0.0/0", "8.8.8.8", {{"X-Forwarded-For", "1.2.3.4"}}, "1.2.3.4", ""},
      // The user: absent, empty, twice or with a control character is none.
      {"127.0.0.1", "127.0.0.1", {{"X-Remote-User", ""}}, "127.0.0.1", ""},
      {"127.0.0.1", "127.0.0.1", {{"X-Remote-User", "a"}, {"X-Remote-User", "b"}}, "127.0.0.1", ""},
      {"127.0.0.1", "127.0.0.1", {{"X-Remote-User", "a\x01" "b"}}, "127.0.0.1", ""},
      {"127.0.0.1", "127.0.0.1", {{"x-remote-user", "测绘员"}}, "127.0.0.1", "测绘员"},
      // An unknown peer stays as it was given, trusted never.
      {"127.0.0.1", "-", {{"X-Remote-User", "a"}}, "-", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.trusted ? c.trusted : "(none)") + " / " + c.peer);
    const ClientIdentity identity = Rules(c.trusted).Identify(c.peer, c.headers);
    EXPECT_EQ(identity.address, c.address);
    EXPECT_EQ(identity.user, c.user);
  }
}

TEST(ClientIdentityTest, TheUserHeaderCanBeRenamed) {
  const ClientIdentityRules rules = Rules("127.0.0.1", "X-Auth-Name");
  const HeaderFields headers = {{"X-Remote-User", "forged"}, {"x-auth-name", "bob"}};
  EXPECT_EQ(rules.Identify("127.0.0.1", headers).user, "bob");
  EXPECT_EQ(rules.Identify("192.0.2.1", headers).user, "");
}

TEST(ClientIdentityTest, BadListsAndNamesAreRefused) {
  for (const char* list : {"", " , ", "localhost", "10.0.0.0/33", "::1/129", "10.0.0.0/", "10.0.0.0/8x",
                           "10.0.0.0/-1", "300.1.1.1"}) {
    ClientIdentityRules rules;
    std::string error;
    EXPECT_FALSE(ClientIdentityRules::Parse(list, &rules, &error)) << list;
    EXPECT_NE(error.find("--trust-proxy"), std::string::npos) << error;
  }
  for (const char* name : {"", "X Remote", "X:User", "X-User\r\n"}) {
    ClientIdentityRules rules;
    std::string error;
    EXPECT_FALSE(rules.SetUserHeader(name, &error)) << name;
    EXPECT_NE(error.find("--user-header"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace orvel

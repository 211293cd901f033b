// Which requests from pages of other origins the host refuses before the
// plug-in: by the request's browser fields, its command and the policy.
#include <gtest/gtest.h>

#include <string>

#include "host/http/change_origin_check.h"
#include "host/http/origin_policy.h"

namespace orvel {
namespace {

constexpr char kDel[] = "/cmd.ovx/delivery/regions/del?prjCode=P&depot=D&id=1";
constexpr char kGet[] = "/cmd.ovx/delivery/regions/get?prjCode=P&depot=D";

ParsedRequest Request(std::string target, std::string origin, std::string site, std::string host = "127.0.0.1:8080") {
  ParsedRequest request;
  request.method = "GET";
  request.SetTarget(std::move(target));
  request.origin = std::move(origin);
  request.sec_fetch_site = std::move(site);
  request.host = std::move(host);
  return request;
}

OriginPolicy Policy(const char* list) {
  OriginPolicy policy;
  std::string error;
  if (list != nullptr) {
    EXPECT_TRUE(OriginPolicy::Parse(list, &policy, &error)) << error;
  }
  return policy;
}

TEST(ChangeOriginCheckTest, BrowserFieldsTellAnotherPage) {
  struct Case {
    const char* origin;
    const char* site;
    const char* host;
    bool another;
  } cases[] = {
      {"", "", "127.0.0.1:8080", false},  // curl, other servers
      {"", "none", "127.0.0.1:8080", false},  // typed into the address bar
      {"", "same-origin", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8080", "same-origin", "127.0.0.1:8080", false},
      {"HTTP://LocalHost:8080", "", "localhost:8080", false},  // compared without case
      {"", "cross-site", "127.0.0.1:8080", true},  // an image or a link of another site
      {"", "Same-Site", "127.0.0.1:8080", true},
      {"http://evil.example", "", "127.0.0.1:8080", true},
      {"http://127.0.0.1:8081", "", "127.0.0.1:8080", true},
      {"https://127.0.0.1:8080", "", "127.0.0.1:8080", true},
      {"http://127.0.0.1:8080", "", "", true},  // no Host: nothing is the server's own
      {"null", "", "127.0.0.1:8080", true},     // a sandboxed frame or a file
      {"http://127.0.0.1:8080", "cross-site", "127.0.0.1:8080", true},
      // Sec-Fetch-Site decides where it is sent: the page's own behind a
      // proxy that sends its upstream address, or behind HTTPS.
      {"http://example.org", "same-origin", "127.0.0.1:8080", false},
      {"https://example.org", "same-origin", "example.org", false},
      {"https://example.org", "none", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8080", "same-site", "127.0.0.1:8080", true},
      {"http://127.0.0.1:8080", "cross-origin", "127.0.0.1:8080", true},  // no value a browser sends
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FromAnotherPage(Request(kDel, c.origin, c.site, c.host)), c.another)
        << c.origin << " / " << c.site << " / " << c.host;
  }
}

TEST(ChangeOriginCheckTest, OnlyChangesFromOriginsThatMayChangeAreRefused) {
  struct Case {
    const char* policy;  // null: the default
    const char* target;
    const char* origin;
    const char* site;
    bool refused;
  } cases[] = {
      {nullptr, kDel, "", "cross-site", true},
      {nullptr, kDel, "http://evil.example", "cross-site", true},
      {nullptr, kDel, "", "", false},
      {nullptr, kDel, "http://127.0.0.1:8080", "same-origin", false},
      {nullptr, kGet, "http://evil.example", "cross-site", false},  // reads stay open
      {nullptr, "/index.html", "", "cross-site", false},
      {nullptr, "/CMD.OVX/delivery/RegionsAdd", "http://evil.example", "cross-site", true},
      {nullptr, "/x\\orvel.ovx\\delivery\\regions\\mod", "http://evil.example", "", true},
      {nullptr, "/cmd.ovx/delivery/regions/del/../get", "", "cross-site", true},
      {nullptr, "/cmd.ovx/delivery/regions/setfiles", "", "same-site", true},
      {nullptr, "/cmd.ovx/delivery/regions/%64el", "", "cross-site", true},  // not a read: 403 before the 400
      {nullptr, "/cmd.ovx/delivery/projfiles/list/p", "", "cross-site", false},
      {"http://app.example", kDel, "http://app.example", "cross-site", false},
      {"http://app.example", kDel, "http://evil.example", "cross-site", true},
      {"http://app.example", kDel, "", "cross-site", true},  // an image tells no origin
      {"http://app.example", kGet, "http://evil.example", "cross-site", false},
      {"*", kDel, "http://evil.example", "cross-site", false},
      {"*", kDel, "", "cross-site", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChangeRefused(Request(c.target, c.origin, c.site), Policy(c.policy)), c.refused)
        << (c.policy ? c.policy : "(default)") << " " << c.target << " / " << c.origin << " / " << c.site;
  }
}

TEST(ChangeOriginCheckTest, ChangesAndTheHistoryNeedTheServersName) {
  struct Case {
    const char* method;
    const char* target;
    bool needs;
  } cases[] = {
      {"GET", kDel, true},
      {"POST", "/cmd.ovx/delivery/regions/add", true},
      {"GET", "/x/ORVEL.OVX\\delivery\\Regions%20Mod", true},
      {"GET", "/cmd.ovx/delivery/regions/history?prjCode=P&depot=D", true},
      {"GET", "/orvel.ovx/delivery/regions/%48istory", true},
      {"GET", kGet, false},
      {"GET", "/cmd.ovx/delivery/projfiles/list/p", false},
      {"GET", "/index.html", false},
      {"GET", "/healthz", false},
  };
  for (const Case& c : cases) {
    ParsedRequest request = Request(c.target, "", "");
    request.method = c.method;
    EXPECT_EQ(NeedsServerName(request), c.needs) << c.target;
  }
}

}  // namespace
}  // namespace orvel

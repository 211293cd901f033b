// A real cache in front of orvel-server (nginx's proxy_cache, revalidating
// with the server's tags), and two servers on one depot behind nginx's
// round-robin upstream: their tags agree, and a stale If-Match is refused
// whichever server takes it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/e2e/nginx_process.h"
#include "tests/e2e/served_plugin.h"
#include "tests/support/decoders.h"
#include "tests/support/wait_until.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kGet = "/cmd.ovx/delivery/regions/get?prjCode=P&depot=tiles";
constexpr const char* kStale = "区域目录已被其他请求修改，请刷新后重试！";

std::string Add(const std::string& name) {
  return R"({"prjCode":"P","depot":"tiles","parentId":0,"region":{"name":")" + name + R"(","dir":0}})";
}

std::string Mod(const std::string& name) {
  return R"({"prjCode":"P","depot":"tiles","id":"1","region":{"name":")" + name + R"("}})";
}

// How many access lines of |log| answer |target| with |status|.
int AccessLines(const std::string& log, const std::string& target, int status) {
  int count = 0;
  const std::string entry = " " + target + " " + std::to_string(status) + " ";
  for (size_t at = log.find(entry); at != std::string::npos; at = log.find(entry, at + 1)) ++count;
  return count;
}

TEST(CacheInFrontTest, AnExpiredCatalogueIsRevalidatedWithA304AndAChangeIsSeenAfterTheValidity) {
  ServedPlugin served;
  served.AddProject("P");
  ASSERT_EQ(served.Start(), "");
  ASSERT_TRUE(served.Client()->Post(Delivery("/regions/add"), Add("first")));
  const int upstream = served.port();
  std::string failure;
  auto nginx = NginxProcess::Start(
      served.scratch_dir() / "nginx",
      [&](int port) {
        const std::string pass = "proxy_pass http://127.0.0.1:" + std::to_string(upstream) + ";";
        return "  proxy_cache_path " + (served.scratch_dir() / "nginx" / "cache").string() +
               " keys_zone=orvel:1m;\n"
               "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    gzip off;\n"
               "    location ~ ^/cmd\\.ovx/delivery/regions/get$ {\n      " + pass + "\n"
               "      proxy_cache orvel;\n      proxy_cache_revalidate on;\n"
               "      proxy_ignore_headers Cache-Control Expires;\n      proxy_cache_valid 200 1s;\n"
               "      add_header X-Cache $upstream_cache_status;\n    }\n"
               "    location / { " + pass + " }\n  }\n";
      },
      &failure);
  ASSERT_NE(nginx, nullptr) << failure;
  HttpClient cache(nginx->port());
  HttpClient direct(upstream);

  Result first = cache.Get(kGet);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("X-Cache"), "MISS");
  const std::string tag = first->get_header_value("ETag");
  ASSERT_EQ(tag.size(), 34u) << tag;
  const std::string catalogue = first->body;

  // Once the validity has passed, the cache asks again with the tag it
  // keeps, and the server answers 304 (its access log shows it).
  std::string status;
  EXPECT_TRUE(testwait::WaitUntil(
      [&] {
        Result again = cache.Get(kGet);
        if (!again || again->body != catalogue) return false;
        status = again->get_header_value("X-Cache");
        return status == "REVALIDATED";
      },
      20s))
      << status;
  EXPECT_TRUE(testwait::WaitUntil([&] { return AccessLines(served.Log(), kGet, 304) >= 1; }, 10s)) << served.Log();

  // After a change, a get through the cache answers the new catalogue once
  // the validity has passed, and until then the one before, never another.
  Result changed = cache.Post(Delivery("/regions/mod"), Mod("second"));
  ASSERT_TRUE(changed) << changed.error();
  Result now = direct.Get(kGet);
  ASSERT_TRUE(now) << now.error();
  ASSERT_NE(now->body, catalogue);
  std::string seen;
  EXPECT_TRUE(testwait::WaitUntil(
      [&] {
        Result again = cache.Get(kGet);
        if (!again) return false;
        seen = again->body;
        EXPECT_TRUE(seen == catalogue || seen == now->body) << seen;
        return seen == now->body;
      },
      20s))
      << seen;
}

TEST(TwoServersTest, TagsAgreeAndAStaleIfMatchIsRefusedWhicheverServerTakesIt) {
  ServedPlugin a;
  a.AddProject("P");
  ASSERT_EQ(a.Start(), "");
  std::string failure;
  auto b = ServerProcess::Start({"--listen", "127.0.0.1:0", "--plugin",
                                 (a.plugin_dir() / "RegionFilesExtender.so").string(), "--depot",
                                 std::string(ServedPlugin::kDepot) + "=" + a.depot_dir().string(), "--log",
                                 (a.scratch_dir() / "b.log").string()},
                                a.scratch_dir() / "b.stderr", &failure);
  ASSERT_NE(b, nullptr) << failure;
  auto nginx = NginxProcess::Start(
      a.scratch_dir() / "nginx",
      [&](int port) {
        return "  upstream orvel {\n    server 127.0.0.1:" + std::to_string(a.port()) + ";\n    server 127.0.0.1:" +
               std::to_string(b->port()) + ";\n  }\n  server {\n    listen 127.0.0.1:" + std::to_string(port) +
               ";\n    gzip off;\n    location / {\n      proxy_pass http://orvel;\n"
               "      proxy_set_header Host localhost;  # a name of the servers' own\n    }\n  }\n";
      },
      &failure);
  ASSERT_NE(nginx, nullptr) << failure;
  HttpClient front(nginx->port());
  HttpClient to_a(a.port());
  HttpClient to_b(b->port());
  ASSERT_TRUE(to_a.Post(Delivery("/regions/add"), Add("first")));
  // A catalogue large enough to be encoded.
  ASSERT_TRUE(to_a.Post(Delivery("/regions/add"), Add(std::string(1500, 'x'))));

  // The same catalogue has the same tag on both, identity and gzip alike
  // (in gzip once each server's strong form has taken its fast one's place).
  std::string tag;
  for (const std::string accept : {"identity", "gzip"}) {
    SCOPED_TRACE(accept);
    Result from_a, from_b;
    ASSERT_TRUE(testwait::WaitUntil([&] {
      from_a = to_a.Get(kGet, {{"Accept-Encoding", accept}});
      from_b = to_b.Get(kGet, {{"Accept-Encoding", accept}});
      const auto settled = [&](const Result& got) {
        const std::string etag = got ? got->get_header_value("ETag") : "";
        return accept == "identity" || (etag.size() > 5 && etag.substr(etag.size() - 5) == "-gz9\"");
      };
      return settled(from_a) && settled(from_b);
    }));
    EXPECT_EQ(from_a->get_header_value("ETag"), from_b->get_header_value("ETag"));
    EXPECT_EQ(from_a->body, from_b->body);
    for (int i = 0; i < 2; ++i) {  // round robin: each server once
      Result through = front.Get(kGet, {{"Accept-Encoding", accept}});
      ASSERT_TRUE(through) << through.error();
      EXPECT_EQ(through->get_header_value("ETag"), from_a->get_header_value("ETag"));
    }
    if (tag.empty()) tag = from_a->get_header_value("ETag");
  }
  ASSERT_EQ(tag.size(), 34u) << tag;
  // A line is written once its answer has gone out, after the client may have read it.
  EXPECT_TRUE(testwait::WaitUntil([&] { return AccessLines(ReadFile(a.scratch_dir() / "b.log"), kGet, 200) >= 3; }));

  // One change names the version it read; then every change that names
  // that version again is refused, through either server.
  Result applied = front.Send("POST", Delivery("/regions/mod"), {{"If-Match", tag}}, Mod("second"));
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->status, 200) << applied->body;
  const std::string saved = applied->get_header_value("ETag");
  EXPECT_NE(saved, tag);
  HttpClient* clients[] = {&front, &front, &to_a, &to_b};
  for (HttpClient* client : clients) {
    Result refused = client->Send("POST", Delivery("/regions/mod"), {{"If-Match", tag}}, Mod("lost"));
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->status, 412);
    EXPECT_EQ(refused->get_header_value("ETag"), saved);
    const nlohmann::json envelope = nlohmann::json::parse(refused->body);
    EXPECT_EQ(envelope["Error"]["ErrorCode"], 1);
    EXPECT_EQ(envelope["Error"]["DisplayText"], kStale);
  }
  // The encoded form's tag names the same version, on either server.
  Result gzip = to_b.Get(kGet, {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(gzip) << gzip.error();
  const std::string gz_tag = gzip->get_header_value("ETag");
  EXPECT_EQ(gz_tag, saved.substr(0, saved.size() - 1) + "-gz\"");
  Result by_gz = to_a.Send("POST", Delivery("/regions/mod"), {{"If-Match", gz_tag}}, Mod("third"));
  ASSERT_TRUE(by_gz) << by_gz.error();
  EXPECT_EQ(by_gz->status, 200) << by_gz->body;
  Result last = front.Get(kGet);
  ASSERT_TRUE(last) << last.error();
  EXPECT_NE(last->body.find("\"third\""), std::string::npos) << last->body;
  EXPECT_EQ(last->body.find("\"lost\""), std::string::npos) << last->body;
}

}  // namespace
}  // namespace e2e

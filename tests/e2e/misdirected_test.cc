// The names the server answers to, through the real server: a page under
// a name rebound to the server's address changes nothing, the history and
// the metrics are not read under it; the server's own page changes under a
// name of its own wherever it was served from; a refused cross-site change
// says why.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/e2e/served_plugin.h"

namespace e2e {
namespace {

constexpr const char* kGet = "/cmd.ovx/delivery/regions/get?prjCode=P&depot=tiles";
constexpr const char* kAdd = R"({"prjCode":"P","depot":"tiles","parentId":0,"region":{"name":"B","dir":0}})";

class MisdirectedTest : public testing::Test {
 protected:
  void Start(const std::vector<std::string>& extra = {}) {
    served_.AddProject("P");
    ASSERT_EQ(served_.Start(extra), "");
    client_ = served_.Client();
    Result added = client_->Post(Delivery("/regions/add"),
                                 R"({"prjCode":"P","depot":"tiles","parentId":0,"region":{"name":"A","dir":0}})");
    ASSERT_TRUE(added) << added.error();
    ASSERT_EQ(added->status, 200);
  }

  std::string Catalogue() { return client_->Get(kGet)->body; }

  ServedPlugin served_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(MisdirectedTest, ARebindingPageGets421ForChangesHistoryAndMetricsAndChangesNothing) {
  Start();
  const std::string before = Catalogue();
  const std::string rebound = "evil.test:" + std::to_string(served_.port());
  const Headers page = {{"Host", rebound}, {"Origin", "http://" + rebound}, {"Content-Type", "text/plain"}};
  struct Case {
    const char* method;
    std::string target;
    Headers headers;
  } cases[] = {
      {"POST", Delivery("/regions/add"), page},
      {"GET", Delivery("/regions/del?prjCode=P&depot=tiles&id=1"), page},
      {"POST", Delivery("/regions/mod"), page},
      {"GET", "/x/ORVEL.OVX/delivery/regions/del?prjCode=P&depot=tiles&id=1", page},
      {"GET", Delivery("/regions/history?prjCode=P&depot=tiles"), page},
      {"GET", "/metrics", page},
      {"HEAD", "/metrics", page},
      // A same-origin mark changes nothing under a name not the server's.
      {"POST", Delivery("/regions/add"), {{"Host", rebound}, {"Sec-Fetch-Site", "same-origin"}}},
      {"GET", Delivery("/regions/del?prjCode=P&depot=tiles&id=1"), {{"Host", "127.0.0.1.evil.test"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.headers.front().second);
    Result result = client_->Send(c.method, c.target, c.headers, std::string(c.method) == "POST" ? kAdd : "");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, 421);
    if (std::string(c.method) != "HEAD") {
      EXPECT_NE(result->body.find(c.headers.front().second), std::string::npos) << result->body;
      EXPECT_NE(result->body.find("--server-name"), std::string::npos) << result->body;
    }
  }
  EXPECT_EQ(Catalogue(), before);
  // Reads and the probe are served under any name, as before.
  for (const char* target : {kGet, "/healthz"}) {
    Result read = client_->Send("GET", target, page, "");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->status, 200) << target;
  }
}

TEST_F(MisdirectedTest, TheMetricsOwnListenerServesOnlyUnderTheServersNames) {
  Start({"--metrics-listen", "127.0.0.1:0"});
  std::smatch port;
  const std::string log = served_.Log();
  ASSERT_TRUE(std::regex_search(log, port, std::regex(R"(metrics on http://127\.0\.0\.1:(\d+)/metrics)"))) << log;
  HttpClient metrics(std::stoi(port[1]));
  struct Case {
    const char* host;
    int status;
  } cases[] = {{"evil.test", 421}, {"127.0.0.1", 200}, {"localhost:9", 200}};
  for (const Case& c : cases) {
    Result result = metrics.Send("GET", "/metrics", {{"Host", c.host}}, "");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, c.status) << c.host;
  }
}

TEST_F(MisdirectedTest, TheServersOwnPageChangesWhereverItWasServedFrom) {
  Start({"--server-name", "orvel.example, 127.0.0.1"});
  struct Case {
    Headers headers;
    int status;
  } cases[] = {
      // Behind a proxy that sends the upstream's address, or through HTTPS.
      {{{"Origin", "http://orvel.example"}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {{{"Host", "orvel.example"}, {"Origin", "https://orvel.example"}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      // A listed name with its own page's origin, and no browser mark.
      {{{"Host", "ORVEL.example:8443"}, {"Origin", "http://ORVEL.example:8443"}}, 200},
      // Another site's page under a listed name is refused as before.
      {{{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Host", "orvel.example"}, {"Origin", "https://orvel.example"}, {"Sec-Fetch-Site", "same-site"}}, 403},
      {{{"Host", "orvel.example"}, {"Origin", "https://orvel.example"}}, 403},
      // The list replaces the default.
      {{{"Host", "localhost"}, {"Sec-Fetch-Site", "same-origin"}}, 421},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.headers));
    Headers headers = c.headers;
    headers.emplace_back("Content-Type", "application/json");
    Result result = client_->Send("POST", Delivery("/regions/add"), headers, kAdd);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, c.status) << result->body;
  }
}

TEST_F(MisdirectedTest, ARefusedCrossSiteChangeSaysWhyInPlainText) {
  Start();
  Result refused = client_->Send("POST", Delivery("/regions/add"),
                                 {{"Origin", "https://app.example"}, {"Sec-Fetch-Site", "cross-site"}}, kAdd);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(refused->get_header_value("Access-Control-Allow-Origin"), "*");  // the page can read why
  EXPECT_NE(refused->body.find("another site (https://app.example)"), std::string::npos) << refused->body;
  EXPECT_NE(refused->body.find("--allow-origin https://app.example"), std::string::npos) << refused->body;
  EXPECT_EQ(Catalogue().find(R"("name":"B")"), std::string::npos);
}

}  // namespace
}  // namespace e2e

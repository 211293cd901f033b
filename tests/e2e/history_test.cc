// A catalogue's history through the real server: a folder deleted by
// mistake comes back with its regions, ids and files by one restore, and
// the history's answer is readable only by the listed origins, never "*".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/served_plugin.h"

namespace e2e {
namespace {

using ordered_json = nlohmann::ordered_json;

const char kProjectQuery[] = "prjCode=P&depot=tiles";

class HistoryE2eTest : public testing::Test {
 protected:
  void Start(const std::vector<std::string>& args = {}) {
    served_.AddProject("P");
    ASSERT_EQ(served_.Start(args), "");
    client_ = served_.Client();
  }
  void TearDown() override { EXPECT_EQ(served_.Stop(), 0) << served_.Log(); }

  ordered_json Post(const std::string& command, const ordered_json& body, const Headers& headers = {}) {
    Headers all = headers;
    all.emplace_back("Content-Type", "application/json");
    const Result result = client_->Send("POST", Delivery("/regions/" + command), all, body.dump());
    EXPECT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, 200) << result->body;
    return ordered_json::parse(result->body);
  }
  std::string Tag() {
    const Result result = client_->Get(Delivery(std::string("/regions/get?") + kProjectQuery));
    return result->get_header_value("ETag");
  }
  ordered_json Catalogue() {
    return ordered_json::parse(client_->Get(Delivery(std::string("/regions/get?") + kProjectQuery))->body);
  }

  ServedPlugin served_;
  std::unique_ptr<HttpClient> client_;
};

ordered_json Add(int parent, const std::string& name, int dir) {
  return {{"prjCode", "P"}, {"depot", "tiles"}, {"parentId", parent}, {"region", {{"name", name}, {"dir", dir}}}};
}

TEST_F(HistoryE2eTest, RestoresAFolderDeletedByMistakeWithItsRegionsIdsAndFiles) {
  Start();
  Post("add", Add(0, "Clock Tower", 1));
  Post("add", Add(1, "North", 0));
  Post("add", Add(1, "South", 0));
  Post("setfiles", {{"prjCode", "P"}, {"id", "1-2"}, {"files", {"a.osgb"}}, {"depot", "tiles"}});
  const ordered_json before = Catalogue();
  const std::string before_tag = Tag();
  ASSERT_EQ(client_->Get(Delivery(std::string("/regions/del?") + kProjectQuery + "&id=1"))->status, 200);
  EXPECT_EQ(Catalogue()["regions"].size(), 0u);
  const std::string deleted_tag = Tag();

  const ordered_json history =
      ordered_json::parse(client_->Get(Delivery(std::string("/regions/history?") + kProjectQuery))->body);
  ASSERT_EQ(history["records"].size(), 5u);
  EXPECT_EQ(history["records"][0]["command"], "del");
  EXPECT_EQ(history["records"][0]["name"], "Clock Tower");
  EXPECT_EQ(history["records"][0]["before"], before_tag.substr(1, 32));
  EXPECT_EQ(history["records"][0]["user"], "");

  const ordered_json restored = Post("restore", {{"prjCode", "P"}, {"depot", "tiles"}, {"tag", before_tag}, {"id", "1"}},
                                     {{"If-Match", deleted_tag}});
  EXPECT_EQ(restored["id"], "1");
  EXPECT_EQ(restored["name"], "Clock Tower");
  EXPECT_EQ(Catalogue(), before);
  // A stale If-Match is refused, as for every change.
  const Result stale = client_->Send("POST", Delivery("/regions/restore"),
                                     {{"Content-Type", "application/json"}, {"If-Match", deleted_tag}},
                                     ordered_json{{"prjCode", "P"}, {"depot", "tiles"}, {"tag", before_tag}}.dump());
  EXPECT_EQ(stale->status, 412);
  // No id is given twice: the folder's next region is 3.
  EXPECT_EQ(Post("add", Add(1, "East", 0))["id"], 3);
}

struct OriginCase {
  const char* what;
  std::vector<std::string> args;
  std::string origin;
  std::string history_allows;  // the history's Access-Control-Allow-Origin ("" none)
  std::string get_allows;      // the get's
};

class HistoryOriginTest : public HistoryE2eTest, public testing::WithParamInterface<OriginCase> {};

TEST_P(HistoryOriginTest, TheHistoryNamesOnlyListedOrigins) {
  const OriginCase& c = GetParam();
  Start(c.args);
  Post("add", Add(0, "Pier", 0));
  Headers headers;
  if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
  const Result history = client_->Get(Delivery(std::string("/regions/history?") + kProjectQuery), headers);
  ASSERT_TRUE(history) << history.error();
  EXPECT_EQ(history->get_header_value("Access-Control-Allow-Origin"), c.history_allows);
  EXPECT_EQ(history->has_header("Access-Control-Allow-Origin"), !c.history_allows.empty());
  const Result get = client_->Get(Delivery(std::string("/regions/get?") + kProjectQuery), headers);
  EXPECT_EQ(get->get_header_value("Access-Control-Allow-Origin"), c.get_allows);
}

const OriginCase kOrigins[] = {
    {"every origin by default", {}, "http://other.example", "", "*"},
    {"every origin named", {"--allow-origin", "*"}, "http://other.example", "", "*"},
    {"a listed origin", {"--allow-origin", "http://page.example"}, "http://page.example", "http://page.example",
     "http://page.example"},
    {"an origin not listed", {"--allow-origin", "http://page.example"}, "http://other.example", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Origins, HistoryOriginTest, testing::ValuesIn(kOrigins), [](const auto& info) {
  std::string name;
  for (const char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

}  // namespace
}  // namespace e2e

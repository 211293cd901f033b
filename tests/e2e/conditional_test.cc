// Versions on the wire through orvel-server and the real plug-in: a get
// answers its tag (the gzip form's own when encoded) and a 304 to a request
// that names any form of it; of two editors of one version, the second is
// refused with 412 and the current tag, whichever form of the tag it sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/e2e/served_plugin.h"

namespace e2e {
namespace {

constexpr char kGet[] = "/regions/get?prjCode=P&depot=tiles";

class ConditionalTest : public testing::Test {
 protected:
  void SetUp() override {
    served_.AddProject("P");
    // Large enough to be encoded (1 KiB or more).
    nlohmann::ordered_json regions = nlohmann::ordered_json::array();
    for (int id = 1; id <= 40; ++id) {
      regions.push_back({{"name", "region " + std::to_string(id)}, {"dir", 0}, {"id", id}, {"files", {"a.osgb"}}});
    }
    const nlohmann::ordered_json catalogue = {{"regions", regions}, {"nextId", 41}};
    WriteFile(served_.depot_dir() / "P" / "Regions.json", catalogue.dump());
    ASSERT_EQ(served_.Start(), "");
    client_ = served_.Client();
  }
  void TearDown() override { EXPECT_EQ(served_.Stop(), 0) << served_.Log(); }

  std::string CurrentTag() {
    const Result get = client_->Get(Delivery(kGet), {{"Accept-Encoding", "identity"}});
    return get ? get->get_header_value("ETag") : std::string();
  }
  Result Rename(const std::string& name, const std::string& if_match) {
    const nlohmann::ordered_json body = {{"prjCode", "P"}, {"depot", "tiles"}, {"id", "1"}, {"region", {{"name", name}}}};
    return client_->Send("POST", Delivery("/regions/mod"), {{"If-Match", if_match}}, body.dump());
  }

  ServedPlugin served_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(ConditionalTest, AGetNamingAnyFormOfItsTagIsAnswered304) {
  const std::string tag = CurrentTag();
  ASSERT_EQ(tag.size(), 34u);
  const Result gzipped = client_->Get(Delivery(kGet), {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(gzipped) << gzipped.error();
  EXPECT_EQ(gzipped->get_header_value("Content-Encoding"), "gzip");
  const std::string gz_tag = gzipped->get_header_value("ETag");
  EXPECT_EQ(gz_tag, tag.substr(0, 33) + "-gz\"");
  EXPECT_EQ(gzipped->get_header_value("Access-Control-Expose-Headers"), "ETag");
  const Result head = client_->Send("HEAD", Delivery(kGet), {{"Accept-Encoding", "identity"}}, "");
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->get_header_value("ETag"), tag);

  for (const std::string& named : {tag, "W/" + tag, gz_tag, "\"other\", " + gz_tag}) {
    SCOPED_TRACE(named);
    const Result revalidated = client_->Get(Delivery(kGet), {{"If-None-Match", named}, {"Accept-Encoding", "identity"}});
    ASSERT_TRUE(revalidated) << revalidated.error();
    EXPECT_EQ(revalidated->status, 304);
    EXPECT_EQ(revalidated->body, "");
    EXPECT_EQ(revalidated->get_header_value("ETag"), tag);
    // A 304 has no body of its own, so it names no type.
    EXPECT_FALSE(revalidated->has_header("Content-Type")) << revalidated->get_header_value("Content-Type");
  }
  const Result other = client_->Get(Delivery(kGet), {{"If-None-Match", "\"other\""}, {"Accept-Encoding", "identity"}});
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->status, 200);
  EXPECT_EQ(other->get_header_value("ETag"), tag);
}

TEST_F(ConditionalTest, TheSecondOfTwoEditorsOfOneVersionGets412) {
  const std::string read = CurrentTag();
  // The first names the version by the tag of the gzip form it was sent.
  const Result first = Rename("by B", read.substr(0, 33) + "-gz\"");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, R"({"id":1,"name":"by B"})");
  const std::string saved = CurrentTag();
  EXPECT_EQ(first->get_header_value("ETag"), saved);
  EXPECT_NE(saved, read);

  const Result second = Rename("by A", read);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->status, 412);
  EXPECT_EQ(second->get_header_value("ETag"), saved);
  EXPECT_EQ(second->body, R"({"Error":{"ErrorCode":1,"DisplayText":"区域目录已被其他请求修改，请刷新后重试！"}})");
  const std::string file = ReadFile(served_.depot_dir() / "P" / "Regions.json");
  EXPECT_NE(file.find("by B"), std::string::npos);
  EXPECT_EQ(file.find("by A"), std::string::npos);
}

}  // namespace
}  // namespace e2e

// Versions on the wire through orvel-server and the real plug-in: a get
// answers its tag (the gzip form's own when encoded) and a 304 to a request
// that names any form of it; of two editors of one version, the second is
// refused with 412 and the current tag, whichever form of the tag it sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/served_plugin.h"
#include "tests/support/decoders.h"
#include "tests/support/wait_until.h"

namespace e2e {
namespace {

constexpr char kGet[] = "/regions/get?prjCode=P&depot=tiles";

// The body as the client would see it after decoding.
std::string Decoded(const Response& response) {
  return testdecode::Decode(response.get_header_value("Content-Encoding"), response.body);
}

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
    ASSERT_EQ(served_.Start(ServerArguments()), "");
    client_ = served_.Client();
  }
  void TearDown() override { EXPECT_EQ(served_.Stop(), 0) << served_.Log(); }
  virtual std::vector<std::string> ServerArguments() const { return {}; }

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

  // The 304 names the form that was named, which is the response the
  // client's cache holds.
  const std::pair<std::string, std::string> named_forms[] = {
      {tag, tag}, {"W/" + tag, tag}, {gz_tag, gz_tag}, {"\"other\", " + gz_tag, gz_tag}};
  for (const auto& [named, form] : named_forms) {
    SCOPED_TRACE(named);
    const Result revalidated = client_->Get(Delivery(kGet), {{"If-None-Match", named}, {"Accept-Encoding", "identity"}});
    ASSERT_TRUE(revalidated) << revalidated.error();
    EXPECT_EQ(revalidated->status, 304);
    EXPECT_EQ(revalidated->body, "");
    EXPECT_EQ(revalidated->get_header_value("ETag"), form);
    // A 304 has no body of its own, so it names no type.
    EXPECT_FALSE(revalidated->has_header("Content-Type")) << revalidated->get_header_value("Content-Type");
  }
  const Result other = client_->Get(Delivery(kGet), {{"If-None-Match", "\"other\""}, {"Accept-Encoding", "identity"}});
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->status, 200);
  EXPECT_EQ(other->get_header_value("ETag"), tag);
}

// The strong form of each coding takes the fast one's place once made in
// the background, under a tag of its own that names its bytes; every tag
// of the version still matches, and a 304 names the one named.
TEST_F(ConditionalTest, TheStrongFormsReplaceTheFastOnesUnderTagsOfTheirOwn) {
  const std::string tag = CurrentTag();
  ASSERT_EQ(tag.size(), 34u);
  const std::string bare = tag.substr(0, 33);
  const Result identity = client_->Get(Delivery(kGet), {{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(identity) << identity.error();
  for (const std::string coding : {"gzip", "br"}) {
    SCOPED_TRACE(coding);
    const std::string fast_tag = bare + (coding == "gzip" ? "-gz" : "-br") + "\"";
    const std::string strong_tag = bare + (coding == "gzip" ? "-gz9" : "-br9") + "\"";
    const Result fast = client_->Get(Delivery(kGet), {{"Accept-Encoding", coding}});
    ASSERT_TRUE(fast) << fast.error();
    EXPECT_EQ(fast->get_header_value("ETag"), fast_tag);
    Result strong;
    ASSERT_TRUE(testwait::WaitUntil([&] {
      strong = client_->Get(Delivery(kGet), {{"Accept-Encoding", coding}});
      return strong && strong->get_header_value("ETag") == strong_tag;
    }));
    EXPECT_EQ(strong->get_header_value("Content-Encoding"), coding);
    EXPECT_EQ(Decoded(*strong), identity->body);
    EXPECT_EQ(Decoded(*fast), identity->body);
    EXPECT_LT(strong->body.size(), fast->body.size());
    // The tag names these bytes: every later answer under it sends them.
    const Result again = client_->Get(Delivery(kGet), {{"Accept-Encoding", coding}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->get_header_value("ETag"), strong_tag);
    EXPECT_EQ(again->body, strong->body);
    // The fast form's tag, which a client's cache still holds, is answered
    // 304 under that tag; so is the strong one's, and the text's.
    for (const std::string& named : {fast_tag, strong_tag, tag, "W/" + fast_tag}) {
      SCOPED_TRACE(named);
      const Result revalidated = client_->Get(Delivery(kGet), {{"If-None-Match", named}, {"Accept-Encoding", coding}});
      ASSERT_TRUE(revalidated) << revalidated.error();
      EXPECT_EQ(revalidated->status, 304);
      EXPECT_EQ(revalidated->get_header_value("ETag"), named.substr(named.find('"')));
    }
  }
  // Every tag of the version is its tag for a change too.
  const Result changed = Rename("by strong", bare + "-gz9\"");
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(changed->status, 200);
  EXPECT_NE(CurrentTag(), tag);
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

// No encoded form is kept: a 304 still names the form its request named,
// and a tag with two coding suffixes, which the server never issues, names
// no version, in If-None-Match as in If-Match.
class UncachedFormsTest : public ConditionalTest {
 protected:
  std::vector<std::string> ServerArguments() const override { return {"--encoded-cache", "0"}; }
};

TEST_F(UncachedFormsTest, A304NamesTheFormNamedAndStackedSuffixesMatchNothing) {
  const std::string tag = CurrentTag();
  ASSERT_EQ(tag.size(), 34u);
  const std::string bare = tag.substr(0, 33);
  const Result gzipped = client_->Get(Delivery(kGet), {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(gzipped) << gzipped.error();
  EXPECT_EQ(gzipped->get_header_value("ETag"), bare + "-gz\"");
  const struct Case {
    std::string none_match;
    int status;
    std::string tag;
  } cases[] = {
      {bare + "-gz\"", 304, bare + "-gz\""},
      {tag, 304, tag},
      {"*", 304, tag},
      {bare + "-gz-gz\"", 200, bare + "-gz\""},
      {bare + "-br-gz\"", 200, bare + "-gz\""},
      {bare + "-gz-gz9\"", 200, bare + "-gz\""},
      {bare + "-gz9-gz\"", 200, bare + "-gz\""},
      {bare + "-gz9\"", 304, bare + "-gz9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.none_match);
    const Result get = client_->Get(Delivery(kGet), {{"If-None-Match", c.none_match}, {"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(get) << get.error();
    EXPECT_EQ(get->status, c.status);
    EXPECT_EQ(get->get_header_value("ETag"), c.tag);
  }
  // get and HEAD with an If-Match that names no current tag: 412, no body.
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    const Result refused = client_->Send(method, Delivery(kGet), {{"If-Match", bare + "-gz-gz\""}}, "");
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->status, 412);
    EXPECT_EQ(refused->get_header_value("ETag"), tag);
  }
  for (const std::string& stacked : {bare + "-gz-gz\"", bare + "-br-gz\"", bare + "-br9-gz9\""}) {
    SCOPED_TRACE(stacked);
    const Result refused = Rename("stacked", stacked);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->status, 412);
  }
  EXPECT_EQ(CurrentTag(), tag);
}

}  // namespace
}  // namespace e2e

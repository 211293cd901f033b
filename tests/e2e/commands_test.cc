// Every command of the plug-in once through the network, with its exact
// answer and headers; the host's 400 and 404 pages; and the request
// mapping: path and query reach the plug-in as received, any method.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/served_plugin.h"

namespace e2e {
namespace {

using nlohmann::json;
// Request bodies keep their members in the order written.
using ordered_json = nlohmann::ordered_json;

// A plug-in JSON answer: 200 and the fixed header block.
void ExpectJsonHeaders(const Result& result) {
  // ASSERT_TRUE in a helper leaves only the helper. The caller goes on, and must check |result|
  // itself before it reads the answer.
  ASSERT_TRUE(result) << "no answer: " << result.error();
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json;charset=UTF-8");
  EXPECT_EQ(result->get_header_value("pragma"), "no-cache");
  EXPECT_EQ(result->get_header_value("cache-control"), "no-cache");
  EXPECT_EQ(result->get_header_value("Expires"), "0");
  // The length must be that of the body as received, and the answer must not be chunked.
  EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(result->body.size()));
  EXPECT_FALSE(result->has_header("Transfer-Encoding"));
}

// The same, with |body| byte for byte.
void ExpectJsonAnswer(const Result& result, const std::string& body) {
  ExpectJsonHeaders(result);
  // Without an answer the failure is already recorded above, and reading the body here would use a
  // result that is not there.
  if (result) {
    EXPECT_EQ(result->body, body);
  }
}

// Only a fragment of the page is compared, while status and type must match exactly.
void ExpectHtmlPage(const Result& result, int status, const std::string& fragment) {
  ASSERT_TRUE(result) << "no answer: " << result.error();
  EXPECT_EQ(result->status, status);
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(result->body.find(fragment), std::string::npos) << result->body;
}

// |message| goes into the JSON as it is, so it must hold nothing that needs escaping, such as a
// quote or a backslash.
std::string Error(const std::string& message) {
  return R"({"Error":{"ErrorCode":1,"DisplayText":")" + message + R"("}})";
}

// One message for an unknown project, an unknown depot and a project code that is refused.
const char kNoProjectPath[] = "获取项目路径失败，请检查项目名和仓库名！";

// Each test starts with project P without a catalogue, so the ids it expects begin at 1, and with
// two projects that have a file list.
class CommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    served_.AddProject("P");
    served_.AddFileList("demo", R"({"files":[{"name":"a.osgb","size":12}]})");
    served_.AddFileList("演示项目", R"({"files":[]})");
    ASSERT_EQ(served_.Start(), "");
    client_ = served_.Client();
  }
  void TearDown() override { EXPECT_EQ(served_.Stop(), 0) << served_.Log(); }

  // dump() writes compact JSON in the order the members were given.
  Result PostJson(const std::string& target, const ordered_json& body) {
    return client_->Post(target, body.dump(), "application/json");
  }

  ServedPlugin served_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(CommandsTest, GetOfProjectWithoutCatalogueAnswersEmptyCatalogue) {
  ExpectJsonAnswer(client_->Get(Delivery("/regions/get?prjCode=P&depot=tiles")), R"({"regions":[],"nextId":1})");
  // Reading must not create the catalogue file; the empty catalogue exists only in the answer.
  EXPECT_FALSE(std::filesystem::exists(served_.depot_dir() / "P" / "Regions.json"));
}

// Ids are counted within each parent: A gets 1 at the top, C gets 1 inside A, and B gets 2 at the
// top. A command names a region by the ids on the way to it, so "1-1" is C, while the answer gives
// only its last number.
TEST_F(CommandsTest, AddModSetfilesDelAndGetChangeTheCatalogue) {
  ExpectJsonAnswer(PostJson(Delivery("/regions/add"),
                            {{"prjCode", "P"}, {"depot", "tiles"}, {"parentId", 0},
                             {"region", {{"name", "区域A"}, {"dir", 1}}}}),
                   R"({"id":1,"name":"区域A"})");
  ExpectJsonAnswer(PostJson(Delivery("/regions/add"),
                            {{"prjCode", "P"}, {"depot", "tiles"}, {"parentId", 1},
                             {"region", {{"name", "C"}, {"dir", 0}}}}),
                   R"({"id":1,"name":"C"})");
  ExpectJsonAnswer(PostJson(Delivery("/regions/add"),
                            {{"prjCode", "P"}, {"depot", "tiles"}, {"parentId", 0},
                             {"region", {{"name", "B"}, {"dir", 0}}}}),
                   R"({"id":2,"name":"B"})");
  // The second prefix serves the same commands.
  ExpectJsonAnswer(PostJson("/orvel.ovx/delivery/regions/mod",
                            {{"prjCode", "P"}, {"depot", "tiles"}, {"id", "1-1"}, {"region", {{"name", "C2"}}}}),
                   R"({"id":1,"name":"C2"})");
  ExpectJsonAnswer(PostJson(Delivery("/regions/setfiles"),
                            {{"prjCode", "P"}, {"depot", "tiles"}, {"id", "2"}, {"files", {"a.osgb", "b.osgb"}}}),
                   R"({"id":2,"name":"B"})");
  // Inside A nextId is 2 after C took 1, and at the top it is 3 after A and B. C has an empty file
  // list although none was sent.
  const json expected_after_setfiles = {
      {"regions",
       {{{"name", "区域A"}, {"dir", 1}, {"id", 1}, {"nextId", 2}, {"sub", {{{"name", "C2"}, {"dir", 0}, {"id", 1}, {"files", json::array()}}}}},
        {{"name", "B"}, {"dir", 0}, {"id", 2}, {"files", {"a.osgb", "b.osgb"}}}}},
      {"nextId", 3}};
  Result got = client_->Get(Delivery("/regions/get?prjCode=P&depot=tiles"));
  ASSERT_TRUE(got);
  // Compared as parsed JSON, where the order of the members does not count.
  EXPECT_EQ(json::parse(got->body), expected_after_setfiles);

  ExpectJsonAnswer(client_->Get(Delivery("/regions/del?prjCode=P&depot=tiles&id=1-1")), R"({"id":1,"name":"C2"})");
  json expected = expected_after_setfiles;
  // Only the list below A changes. Its nextId stays 2, so deleting C does not give the number 1
  // back.
  expected["regions"][0]["sub"] = json::array();
  got = client_->Get(Delivery("/regions/get?prjCode=P&depot=tiles"));
  ExpectJsonHeaders(got);
  ASSERT_TRUE(got);
  EXPECT_EQ(json::parse(got->body), expected);
  // The file in the depot must hold the same catalogue as the answer.
  EXPECT_EQ(json::parse(ReadFile(served_.depot_dir() / "P" / "Regions.json")), expected);
}

// A failed command still answers 200 with the usual headers; only the body tells it from a
// success. The last row shows that del needs an existing catalogue, where get answers an empty
// one.
TEST_F(CommandsTest, FailureIsAnErrorEnvelopeWithItsChineseMessageInUtf8) {
  struct Case {
    std::string target;
    std::string message;
  } cases[] = {
      {"/regions/get?prjCode=nothere&depot=tiles", kNoProjectPath},
      {"/regions/get?prjCode=P&depot=unknown", kNoProjectPath},
      {"/regions/get", "url参数解析失败！"},
      {"/regions/del?prjCode=P&depot=tiles&id=1", "Region.json不存在！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ExpectJsonAnswer(client_->Get(Delivery(c.target)), Error(c.message));
  }
}

// The project P exists, so "P/.." would lead back to the depot itself if the code were used as a
// path.
TEST_F(CommandsTest, ProjectCodeThatIsNoPlainNameNamesNoProject) {
  // The depot's own parent would be the "project" ".."; nothing may be
  // written outside the depot.
  for (const char* code : {"..", ".", "P/..", "P\\..", "a/b"}) {
    SCOPED_TRACE(code);
    ExpectJsonAnswer(PostJson(Delivery("/regions/add"), {{"prjCode", code}, {"depot", "tiles"}, {"parentId", 0},
                                                         {"region", {{"name", "A"}, {"dir", 0}}}}),
                     Error(kNoProjectPath));
  }
  // ".." would have written here, and "." or "P/.." into the depot itself, which the next line
  // checks.
  EXPECT_FALSE(std::filesystem::exists(served_.depot_dir().parent_path() / "Regions.json"));
  EXPECT_FALSE(std::filesystem::exists(served_.depot_dir() / "Regions.json"));
}

TEST_F(CommandsTest, ListAnswersTheProjectFileListWithItsDataDirectory) {
  // The file lists are found below the plug-in's own directory, not in the depot.
  const std::string data_root = (served_.plugin_dir() / "publish").string();
  ExpectJsonAnswer(client_->Get(Delivery("/projfiles/list/demo")),
                   R"({"files":[{"name":"a.osgb","size":12}],"ProjPath":")" + data_root + R"(/demo/KWQZPData/"})");
  // A project name in raw UTF-8 reaches the plug-in as sent.
  ExpectJsonAnswer(client_->Get(Delivery("/projfiles/list/演示项目")),
                   R"({"files":[],"ProjPath":")" + data_root + R"(/演示项目/KWQZPData/"})");
  // The message names the full path looked for, so it depends on where this test's plug-in lies.
  ExpectJsonAnswer(client_->Get(Delivery("/projfiles/list/nothere")),
                   Error("项目资料文件=" + data_root + "/nothere/KWQZPData/OrvelQZPFiles.json不存在！"));
}

// These paths have the prefix, so the plug-in takes them and refuses the command with 400. Without
// the prefix the answer is 404, as the next test shows.
TEST_F(CommandsTest, UnknownCommandGetsTheHost400PageWithThePluginText) {
  for (const char* target : {"/cmd.ovx/delivery/", "/cmd.ovx/delivery/other/get", "/cmd.ovx/delivery/regions/frob",
                             "/orvel.ovx/delivery/projfiles/show/demo"}) {
    SCOPED_TRACE(target);
    ExpectHtmlPage(client_->Get(target), 400, "<H1>400 Bad1 Request</H1>");
  }
}

TEST_F(CommandsTest, PathWithoutDeliveryPrefixIsDeclinedWith404) {
  // "/cmd.ovx/delivery" lacks only the closing slash and is declined too, while the same path with
  // the slash gets a 400.
  for (const char* target : {"/", "/index.html", "/cmd.ovx/delivery", "/cmd.ovx/regions/get?prjCode=P&depot=tiles"}) {
    SCOPED_TRACE(target);
    ExpectHtmlPage(client_->Get(target), 404, "404 Not Found");
  }
}

TEST_F(CommandsTest, AsciiEscapesOfThePathReachThePluginUndecoded) {
  // The plug-in turns "%20" into a blank itself; "%2F" must stay "%2F".
  ExpectJsonAnswer(client_->Get(Delivery("/regions%20/get?prjCode=P&depot=tiles")), R"({"regions":[],"nextId":1})");
  // Had the host decoded "%2F", this would be /regions/get and answer the empty catalogue. In the
  // same way a decoded "%50" below would name the existing project P and not fail.
  ExpectHtmlPage(client_->Get(Delivery("/regions%2Fget?prjCode=P&depot=tiles")), 400, "<H1>400 Bad1 Request</H1>");
  // "%50" is not "P" to the plug-in.
  ExpectJsonAnswer(client_->Get(Delivery("/regions/get?prjCode=%50&depot=tiles")), Error(kNoProjectPath));
}

// The path alone chooses the command. The change takes its parameters from the body even with GET,
// and the read takes them from the query even with POST.
TEST_F(CommandsTest, PostReachesAReadingCommandAndGetWithABodyAChangingOne) {
  const ordered_json body = {
      {"prjCode", "P"}, {"depot", "tiles"}, {"parentId", 0}, {"region", {{"name", "A"}, {"dir", 0}}}};
  ExpectJsonAnswer(client_->Send("GET", Delivery("/regions/add"), {{"Content-Type", "application/json"}}, body.dump()),
                   R"({"id":1,"name":"A"})");
  // The region added by the GET above must be in the catalogue, with id 1 used and 2 next.
  ExpectJsonAnswer(client_->Post(Delivery("/regions/get?prjCode=P&depot=tiles")),
                   R"({"regions":[{"name":"A","dir":0,"id":1,"files":[]}],"nextId":2})");
}

}  // namespace
}  // namespace e2e

// Depot and project names in a query that are no UTF-8 name no project:
// get and del answer that the project cannot be found and look nothing up,
// while U+FFFD, a character like any other, names its own project.  Were
// every ill-formed byte read as U+FFFD, "P\xFF" would be the project
// "P\uFFFD" made below.
#include <string>

#include <gtest/gtest.h>

#include "platform/orvelfc/string_utils.h"
#include "regions/regions_lock.h"
#include "tests/support/answer_checks.h"
#include "tests/support/code_page.h"
#include "tests/support/plugin_entry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {
namespace {

constexpr char kGetPath[] = "/cmd.ovx/delivery/regions/get";
constexpr char kDelPath[] = "/cmd.ovx/delivery/regions/del";
constexpr char kPathFailure[] = "获取项目路径失败，请检查项目名和仓库名！";
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kCatalogue[] = R"({"regions":[{"name":"r","dir":0,"id":1}],"nextId":2})";

// Bytes that are not well-formed UTF-8, as the host passes them on after
// decoding the query's percent escapes.
struct IllFormed {
  const char* what;
  const char* bytes;
} const kIllFormed[] = {
    {"%FF", "\xFF"},
    {"%FE", "\xFE"},
    {"a lone continuation byte", "\x80"},
    {"a character cut short", "\xE6\xBC"},
    {"an overlong '/'", "\xC0\xAF"},
    {"an overlong NUL", "\xC0\x80"},
    {"an overlong three-byte form", "\xE0\x80\xAF"},
    {"an overlong four-byte form", "\xF0\x80\x80\xAF"},
    {"a high surrogate", "\xED\xA0\x80"},
    {"a low surrogate", "\xED\xBF\xBF"},
    {"a surrogate pair in three-byte forms", "\xED\xA0\xBD\xED\xB8\x80"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
};

class QueryNamesTest : public ::testing::Test {
 protected:
  QueryNamesTest() {
    depot_ = dir_.MakeDir("depot");
    catalogue_path_ = dir_.WriteFile(std::string("depot/P") + kReplacement + "/Regions.json", kCatalogue);
    ResetHost();
  }
  ~QueryNamesTest() override {
    EXPECT_EQ(g_RegionsLock.Readers(), 0u);
    EXPECT_EQ(g_RegionsLock.Writers(), 0u);
  }

  // "D1" and "D\uFFFD" are both the depot made here.
  void ResetHost() {
    ResetTestHost();
    SetHostDepot("D1", depot_);
    SetHostDepot(OVStringUtils::Utf8ToAnsi(std::string("D") + kReplacement), depot_);
  }
  std::string CatalogueBytes() const { return ReadFileBytes(catalogue_path_); }

  TempDir dir_;
  std::string depot_;
  std::string catalogue_path_;
};

TEST_F(QueryNamesTest, IllFormedNamesNameNoProjectAndTouchNothing) {
  for (const IllFormed& c : kIllFormed) {
    SCOPED_TRACE(c.what);
    const std::string project = std::string("P") + c.bytes;
    const std::string depot = std::string("D") + c.bytes;
    struct Request {
      const char* path;
      std::string query;
    } const requests[] = {
        {kGetPath, "prjCode=" + project + "&depot=D1"},
        {kGetPath, "prjCode=P" + std::string(kReplacement) + "&depot=" + depot},
        {kGetPath, "depot=D1&prjCode=" + project},
        {kDelPath, "prjCode=" + project + "&depot=D1&id=1"},
        {kDelPath, "id=1&depot=" + depot + "&prjCode=P" + std::string(kReplacement)},
    };
    for (const Request& r : requests) {
      SCOPED_TRACE(r.path + (" ?" + r.query));
      ResetHost();
      TestRequest request(r.path, r.query);
      EXPECT_TRUE(ovProcessRequest(request.block()));
      EXPECT_TRUE(IsErrorAnswer(request, kPathFailure));
      EXPECT_EQ(DepotLookups(), 0) << "an ill-formed name was looked up";
    }
    EXPECT_EQ(CatalogueBytes(), kCatalogue);
  }
}

TEST_F(QueryNamesTest, ReplacementCharacterItselfNamesItsProject) {
  RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE();
  const std::string project = std::string("P") + kReplacement;
  for (const std::string& depot : {std::string("D1"), std::string("D") + kReplacement}) {
    SCOPED_TRACE(depot);
    TestRequest request(kGetPath, "prjCode=" + project + "&depot=" + depot);
    EXPECT_TRUE(ovProcessRequest(request.block()));
    EXPECT_TRUE(IsJsonAnswer(request, kCatalogue));
  }
  TestRequest del(kDelPath, "prjCode=" + project + "&depot=D1&id=1");
  EXPECT_TRUE(ovProcessRequest(del.block()));
  EXPECT_EQ(CatalogueBytes(), R"({"regions":[],"nextId":2})");
}

}  // namespace
}  // namespace rfe

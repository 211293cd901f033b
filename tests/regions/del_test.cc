// del: which node goes (a folder with all its regions), that nothing else
// changes, and every way it fails without touching the file.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/regions/catalogue_fixture.h"

namespace rfe {

namespace {

struct RemovalCase {
  const char* what;
  std::string query;
  long long id;      // in the answer
  const char* name;  // in the answer
  int top;           // the position of the removed node, or of its folder
  int sub;           // its position in the folder's "sub", or -1 for a top-level node
};

// Failure messages name the case by its description.
void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.what; }

const RemovalCase kRemovals[] = {
    {"a folder with its regions", DelQuery("7"), 7, "F7", 3, -1},
    {"a top-level region", DelQuery("4"), 4, "R4", 2, -1},
    {"one region of a folder", DelQuery("3-12"), 12, "B1", 1, 0},
    {"the only region of a folder", DelQuery("10-1"), 1, "only", 6, 0},
    {"a node without a name", DelQuery("8"), 8, "", 4, -1},
    {"a node with a number as name", DelQuery("9"), 9, "", 5, -1},
    {"pairs in another order", "id=4&depot=D1&prjCode=P1", 4, "R4", 2, -1},
    {"a fourth pair stays in the id value", DelQuery("3-12&x=1"), 12, "B1", 1, 0},
};

class DelRemovalTest : public CatalogueFixture, public ::testing::WithParamInterface<RemovalCase> {};

// The answer names the removed node; the file is the old one without it,
// every counter as it was.
TEST_P(DelRemovalTest, RemovesTheNodeAndNothingElse) {
  const RemovalCase& c = GetParam();
  WriteCatalogue(std::string(kSampleCatalogue));
  auto del = RunDel(c.query);
  EXPECT_EQ(del->Status(), "200 OK");
  EXPECT_EQ(del->Body(), NodeAnswer(c.id, c.name));

  Json expected = Json::parse(kSampleCatalogue);
  if (c.sub < 0) {
    expected["regions"].erase(static_cast<size_t>(c.top));
  } else {
    expected["regions"][c.top]["sub"].erase(static_cast<size_t>(c.sub));
  }
  EXPECT_EQ(CatalogueBytes(), expected.dump());
}

INSTANTIATE_TEST_SUITE_P(Cases, DelRemovalTest, ::testing::ValuesIn(kRemovals),
                         [](const auto& info) { return CaseName(info.param.what); });

class DelTest : public CatalogueFixture {};

TEST_F(DelTest, SecondDeleteOfTheSameNodeFindsNothing) {
  WriteCatalogue(std::string(kSampleCatalogue));
  EXPECT_EQ(RunDel(DelQuery("3-5"))->Body(), NodeAnswer(5, "B2"));
  const std::string after_first = CatalogueBytes();
  EXPECT_EQ(RunDel(DelQuery("3-5"))->Body(), ErrorAnswer("未能找到id！"));
  EXPECT_EQ(CatalogueBytes(), after_first);
}

// Ids are not given out again: the counters stand where they were.
TEST_F(DelTest, AddAfterDeleteGetsAFreshId) {
  WriteCatalogue(std::string(kSampleCatalogue));
  RunDel(DelQuery("10"));
  RunDel(DelQuery("3-12"));
  EXPECT_EQ(RunAdd(AddBody(0, {{"name", "N"}, {"dir", 0}}))->Body(), NodeAnswer(11, "N"));
  EXPECT_EQ(RunAdd(AddBody(3, {{"name", "M"}, {"dir", 0}}))->Body(), NodeAnswer(13, "M"));
}

// del reads no counter: a catalogue without "nextId" still loses the node.
TEST_F(DelTest, CatalogueWithoutCounterIsServed) {
  WriteCatalogue(std::string(R"({"regions":[{"name":"A","id":1},{"name":"B","id":2}]})"));
  EXPECT_EQ(RunDel(DelQuery("1"))->Body(), NodeAnswer(1, "A"));
  EXPECT_EQ(CatalogueBytes(), R"({"regions":[{"name":"B","id":2}]})");
}

TEST_F(DelTest, MissingCatalogueIsNotCreated) {
  EXPECT_EQ(RunDel(DelQuery("1"))->Body(), ErrorAnswer("Region.json不存在！"));
  EXPECT_FALSE(CatalogueExists());
}

TEST_F(DelTest, SaveFailureLeavesTheFileAsItWas) {
  if (!ScopedSaveFailure::Supported()) GTEST_SKIP() << "saves cannot be made to fail here";
  ExpectRefusal(kDelPath, DelQuery("7"), std::nullopt, kSampleCatalogue, "删除区域时写入数据库失败！", Saves::kFail);
}

struct FailureCase {
  const char* what;
  std::optional<std::string> catalogue;  // nullopt: the sample catalogue
  std::optional<std::string> query;
  const char* message;
};

// Failure messages name the case by its description.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

const FailureCase kFailures[] = {
    {"no query", std::nullopt, std::nullopt, "url参数解析失败！"},
    {"empty query", std::nullopt, "", "url参数解析失败！"},
    {"a pair without equals sign", std::nullopt, "prjCode=P1&depot&id=1", "url参数解析失败！"},
    {"an empty pair", std::nullopt, "prjCode=P1&&id=1", "url参数解析失败！"},
    {"no id", std::nullopt, "prjCode=P1&depot=D1", "要删除的id格式有误！"},
    {"empty id", std::nullopt, DelQuery(""), "要删除的id格式有误！"},
    {"three pieces", std::nullopt, DelQuery("1-2-3"), "要删除的id格式有误！"},
    {"an empty middle piece", std::nullopt, DelQuery("1--2"), "要删除的id格式有误！"},
    {"unknown depot", std::nullopt, "prjCode=P1&depot=D9&id=1", "获取项目路径失败，请检查项目名和仓库名！"},
    {"no depot", std::nullopt, "prjCode=P1&id=1&x=1", "获取项目路径失败，请检查项目名和仓库名！"},
    {"empty project", std::nullopt, "prjCode=&depot=D1&id=1", "获取项目路径失败，请检查项目名和仓库名！"},
    {"project without a directory", std::nullopt, DelQuery("1", "P9"), "获取项目路径失败，请检查项目名和仓库名！"},
    {"regions missing", R"({"nextId":11})", DelQuery("1"), "读取区域失败！"},
    {"regions an object", R"({"regions":{"id":1},"nextId":11})", DelQuery("1"), "读取区域失败！"},
    {"file not JSON", R"({"regions":[{"id":1})", DelQuery("1"), "读取区域失败！"},
    {"file empty", "", DelQuery("1"), "读取区域失败！"},
    {"no top-level node with the parent id", std::nullopt, DelQuery("99-1"), "未能找到parentId！"},
    {"parent id naming a region", std::nullopt, DelQuery("4-1"), "未能找到id！"},
    {"folder without that region", std::nullopt, DelQuery("3-99"), "未能找到id！"},
    {"no top-level node with the id", std::nullopt, DelQuery("99"), "未能找到id！"},
    {"an id found only inside a folder", std::nullopt, DelQuery("12"), "未能找到id！"},
    {"folder whose sub is not an array", R"({"regions":[{"id":3,"sub":{"id":1}}],"nextId":4})", DelQuery("3-1"),
     "未能找到id！"},
};

class DelFailureTest : public CatalogueFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DelFailureTest, AnswersTheMessageAndLeavesTheFileAsItWas) {
  const FailureCase& c = GetParam();
  ExpectRefusal(kDelPath, c.query, std::nullopt, c.catalogue.value_or(kSampleCatalogue), c.message);
}

INSTANTIATE_TEST_SUITE_P(Rows, DelFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return CaseName(info.param.what); });

}  // namespace

}  // namespace rfe

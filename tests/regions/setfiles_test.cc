// setfiles: "files" replaced whole (or created) with whatever the client
// sends, on a region or a folder; and every way it fails without touching
// the file.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/regions/catalogue_fixture.h"

namespace rfe {

namespace {

// Sends setfiles requests to a catalogue on disk and checks both the answer and what the file
// holds afterwards. Requests that succeed are rows here, run through ExpectNodeChanged; refused
// ones come from FailureCases and run through ExpectRowRefused; cases needing several requests or
// a catalogue of their own are single tests. In a row, the two numbers after the value are the
// node's index in "regions" and in that folder's "sub", -1 for a top-level node: "3-12" is 1, 0,
// that is regions[1].sub[0]. The last two are the id and name the answer must give.
const NodeChangeCase kAttaches[] = {
    {"entries replace the old ones whole", "3-5", R"([{"file":"b.dat"}])", 1, 1,
     R"({"name":"B2","dir":0,"id":5,"files":[{"file":"b.dat"}]})", 5, "B2"},
    {"an empty array", "4", "[]", 2, -1, R"({"name":"R4","dir":0,"id":4,"files":[]})", 4, "R4"},
    {"a text is stored as sent", "4", R"("x.dat")", 2, -1, R"({"name":"R4","dir":0,"id":4,"files":"x.dat"})", 4, "R4"},
    {"a number is stored as sent", "3-12", "7", 1, 0, R"({"name":"B1","dir":0,"id":12,"files":7})", 12, "B1"},
    {"an object is stored as sent", "1", R"({"a":[1,{"b":null}]})", 0, -1,
     R"({"name":"R1","dir":0,"id":1,"files":{"a":[1,{"b":null}]}})", 1, "R1"},
    {"null is stored as sent", "1", "null", 0, -1, R"({"name":"R1","dir":0,"id":1,"files":null})", 1, "R1"},
    {"a folder gets files beside its regions", "10", R"(["f.dat"])", 6, -1,
     R"({"name":"F10","dir":1,"id":10,"nextId":2,"sub":[{"name":"only","dir":0,"id":1,"files":[]}],"files":["f.dat"]})",
     10, "F10"},
    {"a node without a name", "8", "[1]", 4, -1, R"({"dir":0,"id":8,"files":[1]})", 8, ""},
    {"Chinese file names", "4", R"(["数据.dat"])", 2, -1, R"({"name":"R4","dir":0,"id":4,"files":["数据.dat"]})", 4,
     "R4"},
};

// gtest runs a suite's rows through each TEST_P of that suite, so a test with rows of another kind
// needs its own class.
class SetFilesAttachTest : public NodeChangeTest {};

TEST_P(SetFilesAttachTest, SetsFilesAndNothingElse) {
  // The row's value is JSON text and is parsed first, so "x.dat" with its quotes goes out as a
  // string and 7 as a number. A row whose value is not valid JSON throws here.
  ExpectNodeChanged(RunSetFiles, SetFilesBody(GetParam().reference, Json::parse(GetParam().value)));
}

// Test names are built from the descriptions, so two rows must not yield the same name.
INSTANTIATE_TEST_SUITE_P(Cases, SetFilesAttachTest, ::testing::ValuesIn(kAttaches),
                         [](const auto& info) { return CaseName(info.param.what); });

class SetFilesTest : public CatalogueFixture {};

TEST_F(SetFilesTest, TheLastOfTwoAttachesRemains) {
  WriteCatalogue(std::string(kSampleCatalogue));
  // A braced list of plain strings becomes a JSON array, here ["one.dat","two.dat"].
  EXPECT_EQ(RunSetFiles(SetFilesBody("3-12", {"one.dat", "two.dat"}))->Body(), NodeAnswer(12, "B1"));
  EXPECT_EQ(RunSetFiles(SetFilesBody("3-12", {"three.dat"}))->Body(), NodeAnswer(12, "B1"));
  // Compares the whole member: merging instead of replacing would leave three entries.
  EXPECT_EQ(Json::parse(CatalogueBytes())["regions"][1]["sub"][0]["files"], Json({"three.dat"}));
}

// del, mod and setfiles answer the node's whole name, also one that holds
// a NUL character.
TEST_F(SetFilesTest, AnswersQuoteTheWholeName) {
  // The length is given because construction from the bare literal would stop at the NUL and leave
  // "B".
  const std::string name("B\0C", 3);
  Json catalogue = Json::parse(kSampleCatalogue);
  catalogue["regions"][0]["name"] = name;
  WriteCatalogue(catalogue);
  // None of the three requests sends the name, so the answers must take it from the catalogue.
  EXPECT_EQ(RunSetFiles(SetFilesBody("1", Json::array()))->Body(), NodeAnswer(1, name));
  EXPECT_EQ(RunMod(ModBody("1", {{"dir", 0}}))->Body(), NodeAnswer(1, name));
  // The delete comes last because it removes the node the other two requests need.
  EXPECT_EQ(RunDel(DelQuery("1"))->Body(), NodeAnswer(1, name));
}

// setfiles reads no counter: a catalogue without "nextId" is served.
TEST_F(SetFilesTest, CatalogueWithoutCounterIsServed) {
  WriteCatalogue(std::string(R"({"regions":[{"name":"A","id":1}]})"));
  EXPECT_EQ(RunSetFiles(SetFilesBody("1", {"a.dat"}))->Body(), NodeAnswer(1, "A"));
  // Compared byte for byte: the new "files" goes after the node's existing members, and no
  // "nextId" is added.
  EXPECT_EQ(CatalogueBytes(), R"({"regions":[{"name":"A","id":1,"files":["a.dat"]}]})");
}

TEST_F(SetFilesTest, MissingCatalogueIsNotCreated) {
  // An add creates a missing catalogue; setfiles has no node to change there and answers an error.
  EXPECT_EQ(RunSetFiles(SetFilesBody("1", Json::array()))->Body(), ErrorAnswer("Region.json不存在！"));
  EXPECT_FALSE(CatalogueExists());
}

TEST_F(SetFilesTest, SaveFailureLeavesTheFileAsItWas) {
  if (!ScopedSaveFailure::Supported()) GTEST_SKIP() << "saves cannot be made to fail here";
  // The body is valid and 3-12 exists, so the save is the one step left to fail.
  ExpectRefusal(kSetFilesPath, std::nullopt, SetFilesBody("3-12", {"a.dat"}).dump(), kSampleCatalogue,
                "挂接资料时写入数据库失败！", Saves::kFail);
}

std::string Body(const char* reference, const char* project = "P1") {
  return SetFilesBody(reference, {"a.dat"}, project).dump();
}

// Each row gives a description, the catalogue text (nullopt for the default), the body (nullopt
// for none) and the message expected. Bodies derive from one valid request, so a row differs from
// it in a single fault.
std::vector<BodyRefusalCase> FailureCases() {
  const Json good = SetFilesBody("1", {"a.dat"});
  const auto without = [&good](const char* member) { return BodyWithout(good, member); };
  const auto with = [&good](const char* member, const Json& value) { return BodyWith(good, member, value); };
  // Shared by bodies that do not parse and by members missing or of the wrong type. An empty "id"
  // is still a string, so it gets the format message instead.
  const char* read_region = "读取Region失败！";
  // The last rows tell two failed searches apart: "99-1" finds no parent, while "4-1" finds node
  // 4, a region with nothing under it, and so fails on the id.
  return {
      {"no body", std::nullopt, std::nullopt, "Delivery/Regions/SetFiles 参数错误！"},
      {"body not JSON", std::nullopt, "{\"prjCode\"", read_region},
      {"body an array", std::nullopt, "[]", read_region},
      {"prjCode missing", std::nullopt, without("prjCode"), read_region},
      {"prjCode a number", std::nullopt, with("prjCode", 1), read_region},
      {"id missing", std::nullopt, without("id"), read_region},
      {"id a number", std::nullopt, with("id", 1), read_region},
      {"files missing", std::nullopt, without("files"), read_region},
      {"depot missing", std::nullopt, without("depot"), read_region},
      {"depot an object", std::nullopt, with("depot", Json::object()), read_region},
      {"empty reference", std::nullopt, Body(""), "要挂接的区域id格式有误！"},
      {"three pieces", std::nullopt, Body("1-2-3"), "要挂接的区域id格式有误！"},
      {"unknown depot", std::nullopt, with("depot", "D9"), "获取项目路径失败，请检查项目名和仓库名！"},
      {"empty project", std::nullopt, with("prjCode", ""), "获取项目路径失败，请检查项目名和仓库名！"},
      {"project without a directory", std::nullopt, Body("1", "P9"), "获取项目路径失败，请检查项目名和仓库名！"},
      {"regions missing", R"({"nextId":2})", Body("1"), "读取区域失败！"},
      {"regions null", R"({"regions":null,"nextId":2})", Body("1"), "读取区域失败！"},
      {"file not JSON", "{\"regions\":[", Body("1"), "读取区域失败！"},
      {"no top-level node with the parent id", std::nullopt, Body("99-1"), "未能找到parentId！"},
      {"parent id naming a region", std::nullopt, Body("4-1"), "未能找到id！"},
      {"folder without that region", std::nullopt, Body("3-99"), "未能找到id！"},
      {"no top-level node with the id", std::nullopt, Body("99"), "未能找到id！"},
  };
}

class SetFilesFailureTest : public BodyRefusalTest {};

TEST_P(SetFilesFailureTest, AnswersTheMessageAndLeavesTheFileAsItWas) {
  // The sample catalogue serves the rows that bring none of their own.
  ExpectRowRefused(kSetFilesPath, kSampleCatalogue);
}

// ValuesIn copies the rows, so the returned vector need not outlive this call.
INSTANTIATE_TEST_SUITE_P(Rows, SetFilesFailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return CaseName(info.param.what); });

}  // namespace

}  // namespace rfe

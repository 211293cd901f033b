// mod: members the node has are replaced in place, none is added, "id"
// never changes; and every way it fails without touching the file.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/regions/catalogue_fixture.h"

namespace rfe {

namespace {

// Sends mod requests to a catalogue and compares both the answer and the stored text, in three
// groups: a table of changes that succeed, single tests that need several steps or a special
// catalogue, and a table of refusals. In a row of the first table, the two numbers after the
// request place the node: 1, 0 for "3-12" is the first element in the "sub" of the second
// top-level node, and -1 marks a top-level node itself. Then come the node's expected text and the
// id and name in the answer, where the name is empty if the node has none or holds a number there.
const NodeChangeCase kChanges[] = {
    {"rename a region in a folder", "3-12", R"({"name":"B9"})", 1, 0, R"({"name":"B9","dir":0,"id":12,"files":[]})", 12,
     "B9"},
    {"unknown members are not added, id stays", "3-12", R"({"name":"B9","color":5,"id":99})", 1, 0,
     R"({"name":"B9","dir":0,"id":12,"files":[]})", 12, "B9"},
    {"nothing the node has: unchanged", "4", R"({"color":5})", 2, -1,
     R"({"name":"R4","dir":0,"id":4,"files":["x.dat"]})", 4, "R4"},
    {"a number as name", "1", R"({"name":5})", 0, -1, R"({"name":5,"dir":0,"id":1,"files":[]})", 1, ""},
    {"a region's files replaced whole", "3-5", R"({"files":[{"f":1}],"dir":1})", 1, 1,
     R"({"name":"B2","dir":1,"id":5,"files":[{"f":1}]})", 5, "B2"},
    {"a folder's own members", "7", R"({"name":"G7","nextId":1})", 3, -1,
     R"({"name":"G7","dir":1,"id":7,"nextId":1,"sub":[{"dir":0,"id":1,"files":[]},{"dir":0,"id":2,"files":[]},)"
     R"({"dir":0,"id":3,"files":[]}]})",
     7, "G7"},
    {"an empty sub empties the folder", "7", R"({"sub":[]})", 3, -1,
     R"({"name":"F7","dir":1,"id":7,"nextId":4,"sub":[]})", 7, "F7"},
    {"a folder gets no files member", "10", R"({"files":[1],"name":"F"})", 6, -1,
     R"({"name":"F","dir":1,"id":10,"nextId":2,"sub":[{"name":"only","dir":0,"id":1,"files":[]}]})", 10, "F"},
    {"a node without a name gets none", "8", R"({"name":"N"})", 4, -1, R"({"dir":0,"id":8,"files":[]})", 8, ""},
    {"members keep their order whatever the client's", "3-12", R"({"files":"f","dir":"d","name":"n"})", 1, 0,
     R"({"name":"n","dir":"d","id":12,"files":"f"})", 12, "n"},
    {"a name in Chinese", "4", R"({"name":"区域"})", 2, -1, R"({"name":"区域","dir":0,"id":4,"files":["x.dat"]})", 4,
     "区域"},
};

// A fixture class of its own ties the rows above to mod alone, while the checking is inherited.
class ModChangeTest : public NodeChangeTest {};

TEST_P(ModChangeTest, ChangesTheNodeAndNothingElse) {
  // The row keeps its change as JSON text, so it must parse. The command is passed in as a
  // function, which leaves the inherited check independent of mod.
  ExpectNodeChanged(RunMod, ModBody(GetParam().reference, Json::parse(GetParam().value)));
}

// The descriptions become test names, so two rows must still differ once CaseName has converted
// them.
INSTANTIATE_TEST_SUITE_P(Cases, ModChangeTest, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return CaseName(info.param.what); });

class ModTest : public CatalogueFixture {};

TEST_F(ModTest, SameChangeTwiceGivesTheSameAnswerAndFile) {
  WriteCatalogue(std::string(kSampleCatalogue));
  const Json body = ModBody("3-12", {{"name", "B9"}});
  EXPECT_EQ(RunMod(body)->Body(), NodeAnswer(12, "B9"));
  // Taken between the two requests, so the last check compares the second save with the first and
  // would show a member added or a counter moved by the repeat.
  const std::string after_first = CatalogueBytes();
  EXPECT_EQ(RunMod(body)->Body(), NodeAnswer(12, "B9"));
  EXPECT_EQ(CatalogueBytes(), after_first);
}

// A folder whose counter or "sub" a client replaced with another kind is no
// folder any more for add.
TEST_F(ModTest, FolderMadeMalformedRefusesAdd) {
  WriteCatalogue(std::string(kSampleCatalogue));
  EXPECT_EQ(RunMod(ModBody("3", {{"sub", 0}}))->Body(), NodeAnswer(3, "F3"));
  // Folder 7 had the number 4 as its counter. The text "4" keeps the digit and changes only the
  // kind, and mod itself accepts it.
  EXPECT_EQ(RunMod(ModBody("7", {{"nextId", "4"}}))->Body(), NodeAnswer(7, "F7"));
  // Read after both mods, so the final comparison covers only the two refused adds.
  const std::string before = CatalogueBytes();
  EXPECT_EQ(RunAdd(AddBody(3, {{"name", "N"}, {"dir", 0}}))->Body(), ErrorAnswer("parentId或者dir有误！"));
  EXPECT_EQ(RunAdd(AddBody(7, {{"name", "N"}, {"dir", 0}}))->Body(), ErrorAnswer("parentId或者dir有误！"));
  EXPECT_EQ(CatalogueBytes(), before);
}

// A member name with a NUL character in it (JSON "\u0000") is a name of its
// own: copying it must not touch the member whose name is its first part,
// least of all "id".
TEST_F(ModTest, MemberNamesWithNulCharactersAreNamesOfTheirOwn) {
  const std::string before = R"({"regions":[{"name":"R","id":1,"id\u0000x":0,"na\u0000":0}],"nextId":2})";
  WriteCatalogue(before);
  EXPECT_EQ(RunMod(ModBody("1", Json::parse(R"({"id\u0000x":7,"na\u0000":"Z"})")))->Body(), NodeAnswer(1, "R"));
  EXPECT_EQ(CatalogueBytes(), R"({"regions":[{"name":"R","id":1,"id\u0000x":7,"na\u0000":"Z"}],"nextId":2})");
}

// No catalogue is written first, so the file can exist afterwards only if mod made it.
TEST_F(ModTest, MissingCatalogueIsNotCreated) {
  EXPECT_EQ(RunMod(ModBody("1", {{"name", "N"}}))->Body(), ErrorAnswer("Region.json不存在！"));
  EXPECT_FALSE(CatalogueExists());
}

TEST_F(ModTest, SaveFailureLeavesTheFileAsItWas) {
  // Without a forced failure the save would succeed and the refusal expected below would not come.
  if (!ScopedSaveFailure::Supported()) GTEST_SKIP() << "saves cannot be made to fail here";
  // The table above has this same change succeed, so the failing save is the only reason left for
  // a refusal.
  ExpectRefusal(kModPath, std::nullopt, ModBody("3-12", {{"name", "B9"}}).dump(), kSampleCatalogue,
                "修改区域属性时写入数据库失败！", Saves::kFail);
}

// Gives the rows below a complete body in which usually only the reference varies; the region is
// passed as JSON text.
std::string Body(const char* reference, const char* region = R"({"name":"N"})", const char* project = "P1") {
  return ModBody(reference, Json::parse(region), project).dump();
}

// A row holds the catalogue text, the request body and the expected message; without a catalogue
// text it runs on the sample. Rows with more than one possible complaint pin the order of the
// checks: "{}" is answered for prjCode, and a file that is not JSON for the counter, not for the
// regions. With "99-1" the parent is missing, while "4-1" finds node 4 and fails only on the inner
// id.
std::vector<BodyRefusalCase> FailureCases() {
  // Complete and naming an existing node, so a row that drops or replaces one member is refused
  // for that member alone.
  const Json good = ModBody("1", {{"name", "N"}});
  const auto without = [&good](const char* member) { return BodyWithout(good, member); };
  const auto with = [&good](const char* member, const Json& value) { return BodyWith(good, member, value); };
  return {
      {"no body", std::nullopt, std::nullopt, "Delivery/Regions/Mod 参数错误！"},
      {"body not JSON", std::nullopt, "{\"prjCode\":\"P1\",", "读取prjCode失败！"},
      {"body an array", std::nullopt, "[]", "读取prjCode失败！"},
      {"empty object: the first member is named", std::nullopt, "{}", "读取prjCode失败！"},
      {"prjCode missing", std::nullopt, without("prjCode"), "读取prjCode失败！"},
      {"prjCode a number", std::nullopt, with("prjCode", 1), "读取prjCode失败！"},
      {"id missing", std::nullopt, without("id"), "读取id失败！"},
      {"id a number", std::nullopt, with("id", 5), "读取id失败！"},
      {"depot missing", std::nullopt, without("depot"), "读取depot失败！"},
      {"depot an array", std::nullopt, with("depot", Json::array({"D1"})), "读取depot失败！"},
      {"region missing", std::nullopt, without("region"), "读取Region失败！"},
      {"region an array", std::nullopt, with("region", Json::array()), "读取Region失败！"},
      {"region a string", std::nullopt, with("region", "N"), "读取Region失败！"},
      {"region null", std::nullopt, with("region", nullptr), "读取Region失败！"},
      {"empty reference", std::nullopt, Body(""), "修改区域属性时id格式有误！"},
      {"three pieces", std::nullopt, Body("1-2-3"), "修改区域属性时id格式有误！"},
      {"unknown depot", std::nullopt, with("depot", "D9"), "获取项目路径失败，请检查项目名和仓库名！"},
      {"empty project", std::nullopt, with("prjCode", ""), "获取项目路径失败，请检查项目名和仓库名！"},
      {"project without a directory", std::nullopt, Body("1", R"({"name":"N"})", "P9"),
       "获取项目路径失败，请检查项目名和仓库名！"},
      {"counter missing while the node exists", R"({"regions":[{"name":"A","id":1}]})", Body("1"), "读取NextId失败！"},
      {"counter a string", R"({"regions":[{"name":"A","id":1}],"nextId":"2"})", Body("1"), "读取NextId失败！"},
      {"file not JSON", "{", Body("1"), "读取NextId失败！"},
      {"regions missing", R"({"nextId":2})", Body("1"), "读取区域失败！"},
      {"regions a string", R"({"regions":"[]","nextId":2})", Body("1"), "读取区域失败！"},
      {"no top-level node with the parent id", std::nullopt, Body("99-1"), "未能找到parentId！"},
      {"parent id naming a region", std::nullopt, Body("4-1"), "未能找到id！"},
      {"folder without that region", std::nullopt, Body("3-99"), "未能找到id！"},
      {"no top-level node with the id", std::nullopt, Body("99"), "未能找到id！"},
      {"a level-2 id at the top level", std::nullopt, Body("12"), "未能找到id！"},
  };
}

class ModFailureTest : public BodyRefusalTest {};

TEST_P(ModFailureTest, AnswersTheMessageAndLeavesTheFileAsItWas) { ExpectRowRefused(kModPath, kSampleCatalogue); }

// ValuesIn copies the rows, so the vector returned here need not outlive the call.
INSTANTIATE_TEST_SUITE_P(Rows, ModFailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return CaseName(info.param.what); });

}  // namespace

}  // namespace rfe

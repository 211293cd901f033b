// add: where a new node goes, the ids and counters it gets, what it keeps of
// the client's object, and every way it fails without touching the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "regions/regions_file.h"
#include "tests/regions/catalogue_fixture.h"

namespace rfe {

namespace {

// Sends add requests through the fixture's RunAdd and compares both the answer and the catalogue
// as it then stands on disk. A successful add picks a list by parentId, takes the id from that
// list's counter, appends the node and moves the counter on; the first tests and the placement
// table follow this path. Refusals go mostly through ExpectRefusal, which takes the starting file
// and the message. Where files are compared byte for byte, the order of members is part of what is
// tested.
class AddTest : public CatalogueFixture {};

TEST_F(AddTest, FirstAddCreatesTheCatalogueAndGivesIdOne) {
  ASSERT_FALSE(CatalogueExists());
  auto add = RunAdd(AddBody(0, {{"name", "A"}, {"dir", 1}}));
  EXPECT_EQ(add->Status(), "200 OK");
  EXPECT_EQ(add->Body(), NodeAnswer(1, "A"));
  // The client's members come first, then the id and what a folder needs. The new file starts with
  // counter 1, which the node takes, leaving 2.
  EXPECT_EQ(CatalogueBytes(), R"({"regions":[{"name":"A","dir":1,"id":1,"nextId":1,"sub":[]}],"nextId":2})");

  const std::vector<std::string> log = LoggedMessages();
  const std::vector<std::string> creation = {"创建region.json", LoggedCataloguePath(), "创建Regions.json！"};
  // Looks for the three messages next to one another and in this order; other messages may stand
  // before or after.
  EXPECT_NE(std::search(log.begin(), log.end(), creation.begin(), creation.end()), log.end())
      << "the creation of the catalogue is not logged";
}

TEST_F(AddTest, FolderRegionAndRegionIntoTheFolder) {
  // A takes 1 and B takes 2 from the root counter; C takes 1 from A's own counter. Ids are
  // therefore unique within one list and not across the catalogue.
  EXPECT_EQ(RunAdd(AddBody(0, {{"name", "A"}, {"dir", 1}}))->Body(), NodeAnswer(1, "A"));
  EXPECT_EQ(RunAdd(AddBody(0, {{"name", "B"}, {"dir", 0}}))->Body(), NodeAnswer(2, "B"));
  EXPECT_EQ(RunAdd(AddBody(1, {{"name", "C"}, {"dir", 0}}))->Body(), NodeAnswer(1, "C"));
  // The folder's counter moved in its place; the root counter did not move
  // for the region inside the folder.
  EXPECT_EQ(CatalogueBytes(),
            R"({"regions":[{"name":"A","dir":1,"id":1,"nextId":2,"sub":[{"name":"C","dir":0,"id":1,"files":[]}]},)"
            R"({"name":"B","dir":0,"id":2,"files":[]}],"nextId":3})");
}

TEST_F(AddTest, ChineseNamesAreStoredAndAnsweredAsUtf8) {
  EXPECT_EQ(RunAdd(AddBody(0, {{"name", "区域一"}, {"dir", 0}}))->Body(), NodeAnswer(1, "区域一"));
  EXPECT_EQ(CatalogueBytes(), R"({"regions":[{"name":"区域一","dir":0,"id":1,"files":[]}],"nextId":2})");
}

// The answer quotes the whole name, also one that holds a NUL character.
TEST_F(AddTest, AnswerQuotesTheWholeName) {
  const std::string name("A\0B", 3);
  EXPECT_EQ(RunAdd(AddBody(0, {{"name", name}, {"dir", 0}}))->Body(), NodeAnswer(1, name));
  EXPECT_EQ(Json::parse(CatalogueBytes())["regions"][0]["name"], name);
}

// A project code cut short at a NUL would name another project (P1 here).
TEST_F(AddTest, ProjectCodeWithANulNamesNoProject) {
  // The code is kProject, a NUL and an x, built with its length so that both extra characters
  // survive.
  EXPECT_EQ(RunAdd(AddBody(0, {{"name", "A"}, {"dir", 0}}, std::string(kProject) + std::string("\0x", 2)))->Body(),
            ErrorAnswer("获取项目路径失败，请检查项目名和仓库名！"));
  EXPECT_FALSE(CatalogueExists());
}

// The catalogue every placement case starts from: folder 2 (counter 5), a
// region 3 and a root counter of 7.
const char kPlacementStart[] =
    R"({"regions":[{"name":"F","dir":1,"id":2,"nextId":5,"sub":[{"name":"x","dir":0,"id":4,"files":[]}]},)"
    R"({"name":"R","dir":0,"id":3,"files":[]}],"nextId":7})";

struct PlacementCase {
  const char* what;
  double parent_id;
  const char* region;  // the client's "region" object
  // Also decides which counter moves: 5 in the folder or 7 at the root.
  bool into_folder;    // into folder 2, else at the top level
  // Compared with its member order, so it shows whether a member was replaced in place or
  // appended.
  const char* stored;  // the node as the file then holds it
  long long id;
  const char* name;  // in the answer
};

// Failure messages name the case by its description.
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.what; }

// Numbers are cut towards zero before they are judged: 2.7 is parent 2, 0.4 is 0, dir 1.9 makes a
// folder and dir -0.5 a region, while the file keeps dir as sent. Inside a folder dir 1 still
// makes a region, so the tree stays two levels deep. Members that add sets replace the client's at
// the same place or else go to the end; others stay, so a region may keep a stray nextId or sub. A
// name that is missing or no string is answered as empty.
const PlacementCase kPlacements[] = {
    {"region into a folder", 2, R"({"name":"N","dir":0})", true, R"({"name":"N","dir":0,"id":5,"files":[]})", 5, "N"},
    {"dir 1 into a folder still makes a region", 2, R"({"name":"N","dir":1})", true,
     R"({"name":"N","dir":1,"id":5,"files":[]})", 5, "N"},
    {"parentId 2.7 is folder 2", 2.7, R"({"name":"N","dir":0})", true, R"({"name":"N","dir":0,"id":5,"files":[]})", 5,
     "N"},
    {"parentId 0.4 is the top level", 0.4, R"({"name":"N","dir":0})", false,
     R"({"name":"N","dir":0,"id":7,"files":[]})", 7, "N"},
    {"dir 1.9 makes a folder", 0, R"({"name":"N","dir":1.9})", false,
     R"({"name":"N","dir":1.9,"id":7,"nextId":1,"sub":[]})", 7, "N"},
    {"dir -0.5 makes a region", 0, R"({"name":"N","dir":-0.5})", false, R"({"name":"N","dir":-0.5,"id":7,"files":[]})",
     7, "N"},
    {"a region keeps the members the client sent", 0, R"({"name":"N","dir":0,"color":5,"nextId":9,"sub":[1]})", false,
     R"({"name":"N","dir":0,"color":5,"nextId":9,"sub":[1],"id":7,"files":[]})", 7, "N"},
    {"a folder keeps files the client sent", 0, R"({"files":["a"],"name":"N","dir":1})", false,
     R"({"files":["a"],"name":"N","dir":1,"id":7,"nextId":1,"sub":[]})", 7, "N"},
    {"a region's id and files are add's, in their places", 0, R"({"id":99,"name":"N","files":["a"],"dir":0})", false,
     R"({"id":7,"name":"N","files":[],"dir":0})", 7, "N"},
    {"a folder's id, counter and sub are add's, in their places", 0,
     R"({"sub":[1],"name":"N","nextId":9,"dir":1,"id":0})", false, R"({"sub":[],"name":"N","nextId":1,"dir":1,"id":7})",
     7, "N"},
    {"a region into a folder gets add's id and files", 2, R"({"files":[1],"id":1,"dir":0})", true,
     R"({"files":[],"id":5,"dir":0})", 5, ""},
    {"no name: stored without one, answered empty", 0, R"({"dir":0})", false, R"({"dir":0,"id":7,"files":[]})", 7, ""},
    {"a number as name is stored as sent, answered empty", 0, R"({"name":12,"dir":0})", false,
     R"({"name":12,"dir":0,"id":7,"files":[]})", 7, ""},
};

class AddPlacementTest : public CatalogueFixture, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(AddPlacementTest, StoresTheNodeWhereAndAsExpected) {
  const PlacementCase& c = GetParam();
  WriteCatalogue(std::string(kPlacementStart));
  auto add = RunAdd(AddBody(c.parent_id, Json::parse(c.region)));
  EXPECT_EQ(add->Body(), NodeAnswer(c.id, c.name));

  // Builds the expected file from the same start: the node goes to the end of one list and that
  // list's counter becomes id + 1. For folder 2 that is 5 to 6, with the root still at 7. Json
  // must keep members in insertion order for the bytes to agree.
  Json expected = Json::parse(kPlacementStart);
  if (c.into_folder) {
    expected["regions"][0]["sub"].push_back(Json::parse(c.stored));
    expected["regions"][0]["nextId"] = c.id + 1;
  } else {
    expected["regions"].push_back(Json::parse(c.stored));
    expected["nextId"] = c.id + 1;
  }
  EXPECT_EQ(CatalogueBytes(), expected.dump());
}

// gtest demands unique names made of letters, digits and underscores, so two descriptions must not
// come out as the same CaseName.
INSTANTIATE_TEST_SUITE_P(Cases, AddPlacementTest, ::testing::ValuesIn(kPlacements),
                         [](const auto& info) { return CaseName(info.param.what); });

TEST_F(AddTest, ParentLookupPassesOverOddElementsAndTakesTheFirstMatch) {
  // The number, the string, the object whose id is "2" as text and the one without an id are
  // passed over. F matches because 2.9 is cut to 2; it comes before H, whose id is exactly 2, and
  // H stays as it was. F has no dir, so a parent is judged by its counter and sub.
  WriteCatalogue(
      std::string(R"({"regions":[5,"x",{"id":"2","nextId":1,"sub":[]},{"name":"G","nextId":1,"sub":[]},)"
                  R"({"name":"F","id":2.9,"nextId":3,"sub":[]},{"name":"H","id":2,"nextId":8,"sub":[]}],"nextId":9})"));
  EXPECT_EQ(RunAdd(AddBody(2, {{"name", "N"}, {"dir", 0}}))->Body(), NodeAnswer(3, "N"));
  EXPECT_EQ(CatalogueBytes(), R"({"regions":[5,"x",{"id":"2","nextId":1,"sub":[]},{"name":"G","nextId":1,"sub":[]},)"
                              R"({"name":"F","id":2.9,"nextId":4,"sub":[{"name":"N","dir":0,"id":3,"files":[]}]},)"
                              R"({"name":"H","id":2,"nextId":8,"sub":[]}],"nextId":9})");
}

// A counter at the largest 32-bit id hands it out and stores the next value
// as a number beyond 32 bits; read back, that value truncates to INT32_MIN.
TEST_F(AddTest, CounterAtTheLargestIdDoesNotOverflow) {
  WriteCatalogue(std::string(R"({"regions":[{"name":"F","dir":1,"id":1,"nextId":2147483647,"sub":[]}],)"
                             R"("nextId":2147483647})"));
  EXPECT_EQ(RunAdd(AddBody(0, {{"name", "T"}, {"dir", 0}}))->Body(), NodeAnswer(2147483647, "T"));
  EXPECT_EQ(RunAdd(AddBody(1, {{"name", "S"}, {"dir", 0}}))->Body(), NodeAnswer(2147483647, "S"));
  EXPECT_EQ(CatalogueBytes(), R"({"regions":[{"name":"F","dir":1,"id":1,"nextId":2147483648,"sub":[)"
                              R"({"name":"S","dir":0,"id":2147483647,"files":[]}]},)"
                              R"({"name":"T","dir":0,"id":2147483647,"files":[]}],"nextId":2147483648})");

  // The stored 2147483648 does not fit 32 bits and is read as -2147483648; U gets that id, and the
  // counter becomes one more, -2147483647.
  EXPECT_EQ(RunAdd(AddBody(0, {{"name", "U"}, {"dir", 0}}))->Body(), NodeAnswer(-2147483648LL, "U"));
  const Json after = Json::parse(CatalogueBytes());
  EXPECT_EQ(after["nextId"], -2147483647LL);
  EXPECT_EQ(after["regions"][2]["id"], -2147483648LL);
}

// A region or a malformed folder named as parent gets an error, never a
// success that stores the region nowhere.
TEST_F(AddTest, ParentThatIsNotAFolderIsRefused) {
  // In turn: a region without counter and sub, a sub that is no list, a counter that is a string,
  // no counter, and no sub.
  const char* const catalogues[] = {
      R"({"regions":[{"name":"R","dir":0,"id":1,"files":[]}],"nextId":2})",
      R"({"regions":[{"name":"F","dir":1,"id":1,"nextId":1,"sub":3}],"nextId":2})",
      R"({"regions":[{"name":"F","dir":1,"id":1,"nextId":"1","sub":[]}],"nextId":2})",
      R"({"regions":[{"name":"F","dir":1,"id":1,"sub":[]}],"nextId":2})",
      R"({"regions":[{"name":"F","dir":1,"id":1,"nextId":1}],"nextId":2})",
  };
  for (const char* catalogue : catalogues) {
    SCOPED_TRACE(catalogue);
    WriteCatalogue(std::string(catalogue));
    EXPECT_EQ(RunAdd(AddBody(1, {{"name", "N"}, {"dir", 0}}))->Body(), ErrorAnswer("parentId或者dir有误！"));
    EXPECT_EQ(CatalogueBytes(), catalogue);
  }
}

// Folder 1 holds region 4, an id that does not occur at the top level; the parentId 4 case below
// depends on this.
const char kGoodCatalogue[] =
    R"({"regions":[{"name":"F","dir":1,"id":1,"nextId":5,"sub":[{"name":"S","dir":0,"id":4,"files":[]}]}],"nextId":2})";

// A valid add at the top level. The failure rows spoil either this body or the file, so the
// message can be traced to that fault.
Json GoodBody() { return AddBody(0, {{"name", "N"}, {"dir", 0}}); }

std::string GoodBodyWith(const std::function<void(Json&)>& change) {
  Json body = GoodBody();
  change(body);
  return body.dump();
}

std::vector<BodyRefusalCase> FailureCases() {
  std::vector<BodyRefusalCase> cases = {
      {"no body", std::nullopt, std::nullopt, "Delivery/Regions/Add 参数错误！"},
      {"body not JSON", std::nullopt, "{\"prjCode\":", "调用接口参数错误。"},
      {"body empty", std::nullopt, "", "调用接口参数错误。"},
      {"body an array", std::nullopt, "[1,2]", "调用接口参数错误。"},
      {"body a string", std::nullopt, "\"P1\"", "调用接口参数错误。"},
  };
  const std::vector<std::pair<const char*, std::function<void(Json&)>>> member_faults = {
      {"prjCode missing", [](Json& b) { b.erase("prjCode"); }},
      {"prjCode a number", [](Json& b) { b["prjCode"] = 1; }},
      {"depot missing", [](Json& b) { b.erase("depot"); }},
      {"depot null", [](Json& b) { b["depot"] = nullptr; }},
      {"parentId missing", [](Json& b) { b.erase("parentId"); }},
      {"parentId a string", [](Json& b) { b["parentId"] = "0"; }},
      {"parentId a boolean", [](Json& b) { b["parentId"] = false; }},
      {"region missing", [](Json& b) { b.erase("region"); }},
      {"region an array", [](Json& b) { b["region"] = Json::array({1}); }},
      {"region a string", [](Json& b) { b["region"] = "r"; }},
      {"dir missing", [](Json& b) { b["region"].erase("dir"); }},
      {"dir a string", [](Json& b) { b["region"]["dir"] = "0"; }},
      {"dir null", [](Json& b) { b["region"]["dir"] = nullptr; }},
      {"dir missing into a folder",
       [](Json& b) {
         b["parentId"] = 1;
         b["region"].erase("dir");
       }},
  };
  for (const auto& [what, change] : member_faults)
    cases.push_back({what, std::nullopt, GoodBodyWith(change), "读取Region失败！"});
  const std::vector<std::pair<const char*, std::function<void(Json&)>>> path_faults = {
      {"unknown depot", [](Json& b) { b["depot"] = "D9"; }},
      {"empty depot", [](Json& b) { b["depot"] = ""; }},
      {"empty project", [](Json& b) { b["prjCode"] = ""; }},
      {"project without a directory", [](Json& b) { b["prjCode"] = "P9"; }},
      {"project name leading out of the depot", [](Json& b) { b["prjCode"] = "../P1"; }},
  };
  for (const auto& [what, change] : path_faults)
    cases.push_back({what, std::nullopt, GoodBodyWith(change), "获取项目路径失败，请检查项目名和仓库名！"});
  const std::string good = GoodBody().dump();
  const std::vector<std::pair<const char*, std::string>> bad_counters = {
      {"root nextId missing", R"({"regions":[]})"},
      {"root nextId a string", R"({"regions":[],"nextId":"1"})"},
      {"file not JSON", R"({"regions":[],"nextId":)"},
      {"file empty", ""},
      {"file an array", "[]"},
  };
  for (const auto& [what, file] : bad_counters) cases.push_back({what, file, good, "读取NextId失败！"});
  const std::vector<std::pair<const char*, std::string>> bad_regions = {
      {"regions missing", R"({"nextId":1})"},
      {"regions an object", R"({"regions":{},"nextId":1})"},
      {"regions a number", R"({"nextId":1,"regions":0})"},
  };
  for (const auto& [what, file] : bad_regions) cases.push_back({what, file, good, "读取区域失败！"});
  cases.push_back({"no top-level node with parentId", std::nullopt, GoodBodyWith([](Json& b) { b["parentId"] = 9; }),
                   "未能找到parentId！"});
  cases.push_back({"parentId naming only a region inside a folder", std::nullopt,
                   GoodBodyWith([](Json& b) { b["parentId"] = 4; }), "未能找到parentId！"});
  // Numbers beyond 32 bits truncate to INT32_MIN: never wrapped into 0 or 1.
  cases.push_back({"parentId 2 to the 32nd is no top-level add", std::nullopt,
                   GoodBodyWith([](Json& b) { b["parentId"] = 4294967296.0; }), "未能找到parentId！"});
  cases.push_back({"dir 2 to the 32nd plus 1 is no folder", std::nullopt,
                   GoodBodyWith([](Json& b) { b["region"]["dir"] = 4294967297.0; }), "parentId或者dir有误！"});
  cases.push_back({"dir 2 at the top level", std::nullopt, GoodBodyWith([](Json& b) { b["region"]["dir"] = 2; }),
                   "parentId或者dir有误！"});
  cases.push_back({"dir -1 at the top level", std::nullopt, GoodBodyWith([](Json& b) { b["region"]["dir"] = -1; }),
                   "parentId或者dir有误！"});
  return cases;
}

class AddFailureTest : public BodyRefusalTest {};

TEST_P(AddFailureTest, AnswersTheMessageAndLeavesTheFileAsItWas) { ExpectRowRefused(kAddPath, kGoodCatalogue); }

INSTANTIATE_TEST_SUITE_P(Rows, AddFailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return CaseName(info.param.what); });

TEST_F(AddTest, SaveFailureLeavesTheFileAsItWas) {
  if (!ScopedSaveFailure::Supported()) GTEST_SKIP() << "saves cannot be made to fail here";
  // The add itself is valid, into existing folder 1, so the save is the first step that can refuse
  // it.
  ExpectRefusal(kAddPath, std::nullopt, AddBody(1, {{"name", "N"}, {"dir", 0}}).dump(), kGoodCatalogue,
                "添加区域时写入数据库失败！", Saves::kFail);
}

TEST_F(AddTest, CatalogueThatCannotBeCreated) {
  if (!ScopedSaveFailure::Supported()) GTEST_SKIP() << "saves cannot be made to fail here";
  // Declared outside the block, so that the answer outlives the failing saves and the checks run
  // with saves working again.
  std::unique_ptr<TestRequest> add;
  {
    ScopedSaveFailure failing;
    add = RunAdd(AddBody(0, {{"name", "N"}, {"dir", 0}}));
  }
  // Creation fails before the node is added, hence not the message of a failed save in
  // SaveFailureLeavesTheFileAsItWas.
  EXPECT_EQ(add->Body(), ErrorAnswer("数据挂接数据库打开失败！请检查项目目录是否存在。"));
  EXPECT_FALSE(CatalogueExists());
  // No half-written or temporary file stays behind either.
  EXPECT_TRUE(ProjectEntries().empty());
  const std::vector<std::string> log = LoggedMessages();
  const std::vector<std::string> failure = {"创建Regions.json失败！", LoggedCataloguePath()};
  EXPECT_NE(std::search(log.begin(), log.end(), failure.begin(), failure.end()), log.end())
      << "the failed creation is not logged with its path";
}

// A directory where the catalogue should be: it is no file, so add tries to
// create one, and the save cannot replace the directory.
TEST_F(AddTest, DirectoryInThePlaceOfTheCatalogue) {
  // The inner "keep" makes the directory non-empty; its survival shows that nothing was cleared
  // away to make room.
  dir_.MakeDir(std::string(kProject) + "/Regions.json/keep");
  auto add = RunAdd(AddBody(0, {{"name", "N"}, {"dir", 0}}));
  EXPECT_EQ(add->Body(), ErrorAnswer("数据挂接数据库打开失败！请检查项目目录是否存在。"));
  EXPECT_TRUE(PathExists(CataloguePath() + "/keep"));
  EXPECT_EQ(ProjectEntries(), std::vector<std::string>{"Regions.json"});
}

// The creation tests for the file again under the lock: a catalogue that
// another request wrote after this one found the file missing is kept.
TEST_F(AddTest, CreationKeepsACatalogueThatAppearedMeanwhile) {
  WriteCatalogue(std::string(kGoodCatalogue));
  // True although nothing is written: a file that is already there counts as success.
  EXPECT_TRUE(CreateEmptyRegionsJson(CataloguePath().c_str()));
  EXPECT_EQ(CatalogueBytes(), kGoodCatalogue);

  const std::string fresh = ProjectDir() + "/Fresh.json";
  EXPECT_TRUE(CreateEmptyRegionsJson(fresh.c_str()));
  // The starting counter of 1 is what gives the first node id 1.
  EXPECT_EQ(ReadFileBytes(fresh), R"({"regions":[],"nextId":1})");
}

}  // namespace

}  // namespace rfe

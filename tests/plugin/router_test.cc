// Routing: which requests the plug-in takes and which family serves them,
// told apart by the answer and by the ErrorPosition each road leaves.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/command_word.h"
#include "platform/delivery_path.h"
#include "platform/path_sep.h"
#include "plugin/router.h"
#include "tests/support/answer_checks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {

namespace {

constexpr char kCatalogue[] = R"({"regions":[{"name":"R","dir":0,"id":1,"files":[]}],"nextId":2})";
constexpr char kQuery[] = "prjCode=P1&depot=D1";

enum class Outcome {
  kGet,            // the catalogue of P1
  kList,           // the file list of myproj
  kUrlFailure,     // get without a usable query
  kPathFailure,    // get with names that lead nowhere
  kRouter400,      // the router's own 400 page
  kRegions400,     // the region dispatcher's 400 page
  kProjfiles400,   // the file list dispatcher's 400 page
  kDeclined,       // not the plug-in's request
  kChange,         // a command that changes a catalogue (here refused for its missing arguments)
  kHistoryRead,    // history or version: reads that no page of another origin is kept from
};

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() : override_(dir_.MakeDir("plugin")) {
    ResetTestHost();
    dir_.WriteFile("depot/P1/Regions.json", kCatalogue);
    SetHostDepot("D1", dir_.path() + "/depot");
    dir_.WriteFile("plugin/datasource.json", R"({"depots":{"publish":"pub"}})");
    dir_.WriteFile("plugin/pub/myproj/KWQZPData/OrvelQZPFiles.json", R"({"n":1})");
  }

  void ExpectOutcome(const std::optional<std::string>& path, const std::optional<std::string>& query,
                     Outcome outcome) {
    SCOPED_TRACE(path.value_or("(no path)") + " ? " + query.value_or("(no query)"));
    TestRequest request(path, query);
    int position = -5;
    const bool taken = RouteRequest(request.block(), &position);
    EXPECT_EQ(taken, outcome != Outcome::kDeclined);
    switch (outcome) {
      case Outcome::kGet:
        EXPECT_TRUE(IsJsonAnswer(request, kCatalogue));
        EXPECT_EQ(position, 30211);
        break;
      case Outcome::kList:
        EXPECT_TRUE(IsJsonAnswer(
            request, R"({"n":1,"ProjPath":)" +
                         nlohmann::json(dir_.path() + OV_PATH_SEP_STR "plugin" OV_PATH_SEP_STR "pub" OV_PATH_SEP_STR
                                        "myproj" OV_PATH_SEP_STR "KWQZPData" OV_PATH_SEP_STR)
                             .dump() +
                         "}"));
        EXPECT_EQ(position, 31211);
        break;
      case Outcome::kUrlFailure:
        EXPECT_TRUE(IsErrorAnswer(request, "url参数解析失败！"));
        EXPECT_EQ(position, 30202);
        break;
      case Outcome::kPathFailure:
        EXPECT_TRUE(IsErrorAnswer(request, "获取项目路径失败，请检查项目名和仓库名！"));
        EXPECT_EQ(position, 30202);
        break;
      case Outcome::kRouter400:
        EXPECT_TRUE(IsBadRequestAnswer(request));
        EXPECT_EQ(position, 99);
        break;
      case Outcome::kRegions400:
        EXPECT_TRUE(IsBadRequestAnswer(request));
        EXPECT_EQ(position, 301);
        break;
      case Outcome::kProjfiles400:
        EXPECT_TRUE(IsBadRequestAnswer(request));
        EXPECT_EQ(position, 311);
        break;
      case Outcome::kDeclined:
        EXPECT_TRUE(request.events().empty());
        EXPECT_EQ(position, path ? 104 : 1);
        break;
      case Outcome::kChange:
        EXPECT_FALSE(IsBadRequestAnswer(request));
        EXPECT_FALSE(request.events().empty());
        // A step of add, del, mod (303..305), restore (308) or setfiles (which keeps step 1).
        EXPECT_TRUE(position / 100 == 301 || (position / 100 >= 303 && position / 100 <= 305) || position / 100 == 308)
            << position;
        break;
      case Outcome::kHistoryRead:
        EXPECT_FALSE(IsBadRequestAnswer(request));
        EXPECT_TRUE(position / 100 == 306 || position / 100 == 307) << position;
        break;
    }
    // The host's split, which decides what a page of another origin may run,
    // reads each path as the router does: reads and declined paths change
    // nothing; every command and every 400 counts as changing.
    if (path) {
      const bool changing = outcome == Outcome::kChange || outcome == Outcome::kRouter400 ||
                            outcome == Outcome::kRegions400 || outcome == Outcome::kProjfiles400;
      EXPECT_EQ(MayChangeCatalogue(*path), changing);
    }
  }

  TempDir dir_;
  PluginDirectoryOverride override_;
};

TEST_F(RouterTest, PathsAndTheirRoads) {
  struct Case {
    std::optional<std::string> path;
    Outcome outcome;
  };
  const Case cases[] = {
      {"/cmd.ovx/delivery/regions/get", Outcome::kGet},
      {"/orvel.ovx/delivery/regions/get", Outcome::kGet},
      // Backslashes route like slashes, ASCII case is ignored.
      {"\\cmd.ovx\\delivery\\regions\\get", Outcome::kGet},
      {"/CMD.OVX/DELIVERY/REGIONS/GET", Outcome::kGet},
      {"/Cmd.ovx\\Delivery/Regions\\Get", Outcome::kGet},
      // The prefix may stand anywhere; what stands before it is ignored.
      {"/site/cmd.ovx/delivery/regions/get", Outcome::kGet},
      {"/a/b/orvel.ovx/delivery/regions/get", Outcome::kGet},
      // With both prefixes the first of the table wins, wherever it stands.
      {"/orvel.ovx/delivery/regions/get/cmd.ovx/delivery/nothing", Outcome::kRouter400},
      {"/cmd.ovx/delivery/regions/get/orvel.ovx/delivery/nothing", Outcome::kGet},
      // The prefix needs its closing slash.
      {"/cmd.ovx/delivery", Outcome::kDeclined},
      {"/orvel.ovx/delivery", Outcome::kDeclined},
      {"/cmd.ovx/delivery/", Outcome::kRouter400},
      {"cmd.ovx/delivery/regions/get", Outcome::kDeclined},
      {"/cmd.ovx/deliver/regions/get", Outcome::kDeclined},
      {"/index.html", Outcome::kDeclined},
      {"", Outcome::kDeclined},
      {std::nullopt, Outcome::kDeclined},
      // The family must follow the prefix directly.
      {"/cmd.ovx/delivery/other/get", Outcome::kRouter400},
      {"/cmd.ovx/delivery/region/get", Outcome::kRouter400},
      {"/cmd.ovx/delivery//regions/get", Outcome::kRouter400},
      // Behind the family name the command word rule takes over.
      {"/cmd.ovx/delivery/regionsget", Outcome::kGet},
      {"/cmd.ovx/delivery/regions//get", Outcome::kGet},
      {"/cmd.ovx/delivery/regions/ / get", Outcome::kGet},
      {"/cmd.ovx/delivery/regions/get/more/text", Outcome::kGet},
      {"/cmd.ovx/delivery/regions", Outcome::kRegions400},
      {"/cmd.ovx/delivery/regions/", Outcome::kRegions400},
      {"/cmd.ovx/delivery/regions/getx", Outcome::kRegions400},
      {"/cmd.ovx/delivery/regions/ge", Outcome::kRegions400},
      // "%20" becomes a blank; no other escape is decoded.
      {"/cmd.ovx/delivery/regions%20/get", Outcome::kGet},
      {"/cmd.ovx/delivery/regions/%20get%20", Outcome::kGet},
      {"/cmd.ovx/delivery/regions%2Fget", Outcome::kRegions400},
      {"/cmd.ovx/delivery/regions/g%65t", Outcome::kRegions400},
      {"/cmd.ovx%2Fdelivery/regions/get", Outcome::kDeclined},
      // The file list family; what follows it reaches the dispatcher lower-cased.
      {"/orvel.ovx/delivery/projfiles/list/MyProj", Outcome::kList},
      {"/cmd.ovx/delivery/PROJFILES/LIST/MYPROJ", Outcome::kList},
      {"/cmd.ovx/delivery/projfileslist/myproj", Outcome::kList},
      {"/cmd.ovx/delivery/projfiles/list/%20MyProj%20", Outcome::kList},
      {"/cmd.ovx/delivery/projfiles", Outcome::kProjfiles400},
      {"/cmd.ovx/delivery/projfiles/", Outcome::kProjfiles400},
      {"/cmd.ovx/delivery/projfiles/get", Outcome::kProjfiles400},
      // The commands that change a catalogue, in every form the router takes.
      {"/cmd.ovx/delivery/regions/del", Outcome::kChange},
      {"/cmd.ovx/delivery/regionsdel", Outcome::kChange},
      {"/CMD.OVX/DELIVERY/REGIONS/DEL", Outcome::kChange},
      {"\\cmd.ovx\\delivery\\regions\\del", Outcome::kChange},
      {"/cmd.ovx/delivery/regions/del/../get", Outcome::kChange},
      {"/cmd.ovx/delivery/regions/%20del%20", Outcome::kChange},
      {"/x/orvel.ovx/delivery/Regions/Add", Outcome::kChange},
      {"/cmd.ovx/delivery/regions//mod", Outcome::kChange},
      {"/cmd.ovx/delivery/regions/setfiles/x", Outcome::kChange},
      {"/cmd.ovx/delivery/regions/restore", Outcome::kChange},
      {"/orvel.ovx/delivery/regions/history", Outcome::kHistoryRead},
      {"/cmd.ovx/delivery/Regions/Version", Outcome::kHistoryRead},
  };
  for (const Case& c : cases) {
    ResetTestHost();
    SetHostDepot("D1", dir_.path() + "/depot");
    ExpectOutcome(c.path, kQuery, c.outcome);
  }
}

TEST_F(RouterTest, QueryIsHandedOverAsTheHostGaveIt) {
  struct Case {
    std::optional<std::string> query;
    Outcome outcome;
  };
  const Case cases[] = {
      {std::nullopt, Outcome::kUrlFailure},  // an empty text, never a null one
      {"", Outcome::kUrlFailure},
      {"depot=D1&prjCode=P1", Outcome::kGet},
      {"prjCode=P1&depot=D1%20", Outcome::kPathFailure},  // "%20" stays in the query
      {"prjCode=P%31&depot=D1", Outcome::kPathFailure},
  };
  for (const Case& c : cases) ExpectOutcome("/cmd.ovx/delivery/regions/get", c.query, c.outcome);
}

TEST_F(RouterTest, FileListDispatcherReceivesTheLowerCasedRemainder) {
  TestRequest request("/site/ORVEL.OVX/Delivery/ProjFiles/List/MyProj");
  int position = 0;
  EXPECT_TRUE(RouteRequest(request.block(), &position));
  // The dispatcher logs the remainder it received.
  EXPECT_EQ(HostLogLines(), std::vector<std::string>{"RegionFilesExtender\xA3\xBA/list/myproj\n"});
}

// A host that answers ORVEL_OUTCOME with "1" is told each call's command
// and, for an error envelope, the step that failed; the answer's own events
// are those any other host gets, and any other host is never called.
TEST_F(RouterTest, TheOutcomeIsToldToAHostThatAsks) {
  struct Case {
    const char* path;
    const char* query;
    std::optional<std::string> body;
    DeliveryCommand command;
    bool error;
  };
  const Case cases[] = {
      {"/cmd.ovx/delivery/regions/get", kQuery, std::nullopt, DeliveryCommand::kRegionsGet, false},
      {"/cmd.ovx/delivery/regions/get", "prjCode=NOPE&depot=D1", std::nullopt, DeliveryCommand::kRegionsGet, true},
      {"/cmd.ovx/delivery/regions/add", "", std::string("{}"), DeliveryCommand::kRegionsAdd, true},
      {"/orvel.ovx/delivery/projfiles/list/myproj", "", std::nullopt, DeliveryCommand::kProjfilesList, false},
  };
  const std::map<std::string, std::string> not_asking[] = {
      {}, {{"ORVEL_OUTCOME", "0"}}, {{"ORVEL_OUTCOME", " 1"}}, {{"ORVEL_OUTCOME", "11"}}};
  auto answer_of = [](const TestRequest& request) {
    std::vector<std::string> kept;
    for (const HostEvent& e : request.events()) {
      if (e.kind != HostEvent::kOutcome) kept.push_back(std::to_string(e.kind) + e.status + "|" + e.text);
    }
    return kept;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + "?" + c.query);
    TestRequest asking(c.path, c.query, c.body);
    asking.OfferServerVariables({{"ORVEL_OUTCOME", "1"}});
    int position = 0;
    ASSERT_TRUE(RouteRequest(asking.block(), &position));
    int told = 0;
    for (const HostEvent& e : asking.events()) {
      if (e.kind != HostEvent::kOutcome) continue;
      ++told;
      EXPECT_EQ(e.byte_count, static_cast<DWORD>(c.command));
      EXPECT_EQ(e.text, c.error ? "error" : "");
      EXPECT_EQ(e.flags, c.error ? static_cast<DWORD>(position) : 0u);
      if (c.error) {
        EXPECT_NE(e.flags, 0u);
      }
    }
    EXPECT_EQ(told, 1);
    EXPECT_EQ(asking.events().back().kind, HostEvent::kOutcome);  // after the answer
    for (const auto& variables : not_asking) {
      TestRequest other(c.path, c.query, c.body);
      if (variables.empty()) {
        other.WithdrawServerVariables();  // no GetServerVariable at all
      } else {
        other.OfferServerVariables(variables);
      }
      int other_position = 0;
      ASSERT_TRUE(RouteRequest(other.block(), &other_position));
      EXPECT_EQ(other.events().size(), answer_of(other).size());
      EXPECT_EQ(answer_of(other), answer_of(asking));
      EXPECT_EQ(other_position, position);
    }
  }
}

TEST(SplitCommandWord, WordAndRest) {
  struct Case {
    std::string text, word, rest;
  };
  const Case cases[] = {
      {"/get", "get", ""},
      {" // list / abc ", "list", "abc"},
      {"get/a/b", "get", "a/b"},
      {"", "", ""},
      {"///", "", ""},
      {"/ / /", "", ""},
      {" get ", "get", ""},
      {"get/", "get", ""},
      {"/get/ ", "get", ""},
      {"\tget\t/x", "get", "x"},  // a tab is not dropped in front, but trimmed
      {"list/a b/c ", "list", "a b/c"},
      {Cp("/list/项目/子目录"), "list", Cp("项目/子目录")},
      {Cp("/列表/x"), Cp("列表"), "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    COVString word("stale"), rest("stale");
    SplitCommandWord(COVString(c.text), word, rest);
    EXPECT_EQ(word.str(), c.word);
    EXPECT_EQ(rest.str(), c.rest);
  }
}

}  // namespace

}  // namespace rfe

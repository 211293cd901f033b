// The project file list: OrvelQZPFiles.json of a project's data directory
// with "ProjPath" added, and the names that must not lead anywhere else.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/path_sep.h"
#include "projfiles/projfiles_dispatch.h"
#include "tests/support/answer_checks.h"
#include "tests/support/code_page.h"
#include "tests/support/plugin_entry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {

namespace {

// Asks the plug-in for a project's file list, mostly through ovProcessRequest, and compares the
// answer with one built here. The fixture makes a temporary plug-in directory, points the plug-in
// at it and names "pub" as publish depot; WriteList then plants files below that depot. DataDir
// predicts the directory the plug-in must work out, and WithProjPath or Missing turns that
// prediction into the expected answer. Two tests call the dispatcher and the handler directly,
// because their results and the position do not show in the answer.
constexpr char kListFile[] = "OrvelQZPFiles.json";
constexpr char kList[] = R"({"files":[{"name":"a.qzp","size":12},{"name":"地图.qzp"}]})";

// The plug-in's directory with a datasource.json naming the publish depot
// "pub".
class ProjfilesTest : public ::testing::Test {
 protected:
  // The plug-in directory has to exist before the override names it. The host is reset because
  // RemainderIsLoggedAsConverted compares the whole log, and lines from an earlier test would
  // break it.
  ProjfilesTest() : plugin_dir_(dir_.MakeDir("plugin")), override_(plugin_dir_) {
    ResetTestHost();
    dir_.WriteFile("plugin/datasource.json", R"({"depots":{"publish":"pub"}})");
  }

  // The data directory of |project| (UTF-8), ending with the separator.
  std::string DataDir(const std::string& project) const {
    // The name goes in as given, neither resolved nor lower-cased. With "/" as separator, "myproj"
    // ends in /pub/myproj/KWQZPData/ and an empty name in /pub//KWQZPData/, with the separator
    // doubled.
    return plugin_dir_ + OV_PATH_SEP_STR "pub" OV_PATH_SEP_STR + project + OV_PATH_SEP_STR "KWQZPData" OV_PATH_SEP_STR;
  }
  // The file list of each of |names| is answered with its data directory.
  void ExpectListsOf(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      // The list carries its project's name, so an answer taken from another project's directory
      // would not match. The name is not escaped for JSON, so callers must pass names without
      // quotes or backslashes.
      const std::string list = R"({"project":")" + name + "\"}";
      WriteList(name, list);
      TestRequest request("/orvel.ovx/delivery/projfiles/list/" + name);
      EXPECT_TRUE(ovProcessRequest(request.block()));
      EXPECT_TRUE(IsJsonAnswer(request, WithProjPath(list, DataDir(name))));
    }
  }
  // Each request of |cases| (a request path, the list file it tested) is
  // answered with the error that names the tested file.
  static void ExpectMissing(const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [path, tested] : cases) {
      SCOPED_TRACE(path);
      TestRequest request(path);
      EXPECT_TRUE(ovProcessRequest(request.block()));
      EXPECT_TRUE(IsErrorAnswer(request, Missing(tested)));
    }
  }
  void WriteList(const std::string& project, const std::string& bytes) {
    dir_.WriteFile("plugin/pub/" + project + "/KWQZPData/" + kListFile, bytes);
  }
  // |list| (compact, an object) with "ProjPath" appended.
  static std::string WithProjPath(const std::string& list, const std::string& data_dir) {
    // Cuts the outer braces off by position: {"a":1} leaves "a":1 and gets a comma before the new
    // member, while {} leaves nothing and gets none. dump() quotes the path and escapes the
    // backslashes of a Windows path.
    const std::string members = list.substr(1, list.size() - 2);
    return "{" + members + (members.empty() ? "" : ",") + R"("ProjPath":)" + nlohmann::json(data_dir).dump() + "}";
  }
  static std::string Missing(const std::string& path) { return "项目资料文件=" + path + "不存在！"; }

  // Members are built in this order and destroyed in reverse: plugin_dir_ needs dir_, override_
  // needs plugin_dir_, and the override ends before the temporary directory goes.
  TempDir dir_;
  std::string plugin_dir_;
  PluginDirectoryOverride override_;
};

TEST_F(ProjfilesTest, ListWithItsDataDirectory) {
  WriteList("myproj", kList);
  struct Case {
    const char* path;
  };
  // One list answers all these spellings. On a file system that tells case apart, MYPROJ would
  // miss the directory unless the name is lower-cased before the lookup.
  const Case cases[] = {
      {"/orvel.ovx/delivery/projfiles/list/myproj"},
      {"/orvel.ovx/delivery/projfiles/list/MyProj"},  // looked up and reported lower-cased
      {"/cmd.ovx/delivery/projfiles/LIST/myproj"},
      {"/cmd.ovx/delivery/projfiles/List/MYPROJ"},
      {"/cmd.ovx/delivery/projfiles/list/%20myproj%20"},  // trimmed
      {"/cmd.ovx/delivery/projfiles//list/myproj"},
      {"\\cmd.ovx\\delivery\\projfiles\\list\\myproj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TestRequest request(c.path, "ignored=1");
    EXPECT_TRUE(ovProcessRequest(request.block()));
    EXPECT_TRUE(IsJsonAnswer(request, WithProjPath(kList, DataDir("myproj"))));
  }
}

TEST_F(ProjfilesTest, ProjectNamesBelowThePublishDepot) {
  // 乗 is 0x81 0x5C in GBK, and its second byte is also the backslash, so a byte-wise search for
  // separators would misread it. "a..b" holds two dots but is not a parent step.
  ExpectListsOf({"group/sub", "项目", "乗", "a b", "a..b"});
}

TEST_F(ProjfilesTest, ProjectNamesOutsideTheChineseCodePageBelowThePublishDepot) {
  RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE();
  ExpectListsOf({"한국", "😀𠀀"});
}

TEST_F(ProjfilesTest, ProjectNameOfDotsOnlyBelowThePublishDepot) {
#if defined(_WIN32)
  GTEST_SKIP() << "a Windows file name cannot consist of dots only, so no such directory can be made";
#endif
  ExpectListsOf({"..."});
}

TEST_F(ProjfilesTest, ListFileVariants) {
  struct Case {
    const char* what;
    std::string file;
    std::string body;
  };
  const Case cases[] = {
      {"an empty object", "{}", WithProjPath("{}", DataDir("p"))},
      {"a byte-order mark", "\xEF\xBB\xBF" R"({"a":1})", WithProjPath(R"({"a":1})", DataDir("p"))},
      {"a legacy code page file", Cp(R"({"名":"值"})"), WithProjPath(R"({"名":"值"})", DataDir("p"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteList("p", c.file);
    TestRequest request("/cmd.ovx/delivery/projfiles/list/p");
    ovProcessRequest(request.block());
    EXPECT_TRUE(IsJsonAnswer(request, c.body));
  }
}

TEST_F(ProjfilesTest, ExistingProjPathGivesWayToTheDataDirectory) {
  WriteList("p", R"({"ProjPath":"elsewhere","n":1})");
  TestRequest request("/cmd.ovx/delivery/projfiles/list/p");
  ovProcessRequest(request.block());
  // An assertion, because the next line indexes the events: header, body, finish, with the body at
  // 1.
  ASSERT_EQ(request.events().size(), 3u);
  const nlohmann::json answer = nlohmann::json::parse(request.events()[1].text);
  EXPECT_EQ(answer["ProjPath"], DataDir("p"));
  EXPECT_EQ(answer["n"], 1);
}

TEST_F(ProjfilesTest, UnreadableListIsAReadFailure) {
  // An empty file and broken text do not parse; the array and the string parse but are no objects,
  // so there is nowhere to add "ProjPath".
  const std::string files[] = {"", "{bad", "[1,2]", "\"s\""};
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    WriteList("p", file);
    TestRequest request("/cmd.ovx/delivery/projfiles/list/p");
    EXPECT_TRUE(ovProcessRequest(request.block()));
    EXPECT_TRUE(IsErrorAnswer(request, "获取项目资料列表数据失败！"));
  }
}

TEST_F(ProjfilesTest, MissingListNamesThePathItTested) {
  dir_.MakeDir("plugin/pub/nolist/KWQZPData");
  struct Case {
    const char* path;
    std::string tested;
  };
  // A missing name, a trailing slash and a blank that is trimmed away all become the empty
  // project, whose path has the doubled separator. "UnKnown" is reported as "unknown", the name
  // that was looked up.
  const Case cases[] = {
      {"/cmd.ovx/delivery/projfiles/list/unknown", DataDir("unknown") + kListFile},
      {"/cmd.ovx/delivery/projfiles/list/nolist", DataDir("nolist") + kListFile},
      {"/cmd.ovx/delivery/projfiles/list/UnKnown", DataDir("unknown") + kListFile},
      // No project name: directly under the depot's empty project name.
      {"/cmd.ovx/delivery/projfiles/list", DataDir("") + kListFile},
      {"/cmd.ovx/delivery/projfiles/list/", DataDir("") + kListFile},
      {"/cmd.ovx/delivery/projfiles/list/%20", DataDir("") + kListFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TestRequest request(c.path);
    EXPECT_TRUE(ovProcessRequest(request.block()));
    EXPECT_TRUE(IsErrorAnswer(request, Missing(c.tested)));
  }
}

TEST_F(ProjfilesTest, MissingListOutsideTheChineseCodePageNamesThePathItTested) {
  RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE();
  ExpectMissing({
      // Bytes that are not UTF-8 arrive as U+FFFD.
      {"/cmd.ovx/delivery/projfiles/list/p\xFFq", DataDir("p\xEF\xBF\xBDq") + kListFile},
      {"/cmd.ovx/delivery/projfiles/list/한국😀", DataDir("한국😀") + kListFile},
  });
}

TEST_F(ProjfilesTest, HandlerResultIsFalseOnlyForAMissingList) {
  WriteList("p", kList);
  WriteList("bad", "{bad");
  struct Case {
    const char* project;
    bool result;
  };
  // An unreadable list still counts as true although the client gets an error; false stands for no
  // list found, which includes the empty name and "../x".
  const Case cases[] = {{"p", true}, {"bad", true}, {"missing", false}, {"", false}, {"../x", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    TestRequest request("/x");
    int position = 3;
    EXPECT_EQ(DispatchProjfilesCommand(request.block(), COVString(std::string("/list/") + c.project), &position),
              c.result);
    // The request is finished in both cases, so the caller must not answer again on false.
    EXPECT_TRUE(request.Finished());
  }
}

// Names that would lead out of the publish depot, or name it by a detour:
// a file list planted where each would lead is never opened.
TEST_F(ProjfilesTest, NamesThatLeadElsewhereOpenNothing) {
  struct Case {
    std::string name;     // as the handler receives it
    std::string planted;  // where the list would be found, below the plug-in directory
  };
  // Each planted place is where the file system would take the name: "a/../b" below pub ends in
  // pub/b, and ".." ends beside pub. On POSIX a backslash is an ordinary character, so "a\b" is
  // planted as one directory name. Finding the planted list would give a success, hence the error
  // shows that it was not used.
  const Case cases[] = {
      {"..", "KWQZPData"},
      {".", "pub/KWQZPData"},
      {"../pub2/x", "pub2/x/KWQZPData"},
      {"a/../b", "pub/b/KWQZPData"},
      {"a/./b", "pub/a/b/KWQZPData"},
      {"a/..", "pub/KWQZPData"},
      {"a/.", "pub/a/KWQZPData"},
      {"/abs", "pub/abs/KWQZPData"},
      {"a\\b", "pub/a\\b/KWQZPData"},
      {"\\x", "pub/\\x/KWQZPData"},
  };
  dir_.MakeDir("plugin/pub/a");  // so that the detours through "a" resolve
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.WriteFile("plugin/" + c.planted + "/" + kListFile, R"({"planted":true})");
    TestRequest request("/x");
    int position = 312;
    EXPECT_FALSE(HandleProjfilesList(request.block(), COVString(Cp(c.name)), &position));
    EXPECT_TRUE(IsErrorAnswer(request, Missing(DataDir(c.name) + kListFile)));
    EXPECT_EQ(position, 31201);
  }
}

TEST_F(ProjfilesTest, NamesThatLeadElsewhereThroughTheRouter) {
  dir_.WriteFile(std::string("plugin/pub2/x/KWQZPData/") + kListFile, R"({"planted":true})");
  dir_.WriteFile(std::string("plugin/KWQZPData/") + kListFile, R"({"planted":true})");
  dir_.WriteFile(std::string("plugin/pub/abs/KWQZPData/") + kListFile, R"({"planted":true})");
  struct Case {
    const char* path;
    std::string project;
  };
  // "list//abs" keeps its second slash as part of the name, unlike the doubled slash before "list"
  // in ListWithItsDataDirectory, so the name is "/abs" and not "abs".
  const Case cases[] = {
      {"/cmd.ovx/delivery/projfiles/list/../pub2/x", "../pub2/x"},
      {"/cmd.ovx/delivery/projfiles/list/..", ".."},
      {"/cmd.ovx/delivery/projfiles/list//abs", "/abs"},
      {"/cmd.ovx/delivery/projfiles/list/..\\pub2\\x", "../pub2/x"},  // backslashes arrive as slashes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TestRequest request(c.path);
    EXPECT_TRUE(ovProcessRequest(request.block()));
    EXPECT_TRUE(IsErrorAnswer(request, Missing(DataDir(c.project) + kListFile)));
  }
}

TEST_F(ProjfilesTest, WithoutPublishDepotTheTestedPathIsBesideThePlugin) {
  // Lists planted beside the plug-in and where a glued name would point.
  dir_.WriteFile(std::string("plugin/") + kListFile, R"({"planted":true})");
  // Without a separator the two names join to pluginOrvelQZPFiles.json, next to the plug-in
  // directory.
  dir_.WriteFile(std::string("plugin") + kListFile, R"({"planted":true})");
  const std::optional<std::string> datasources[] = {std::nullopt, "{bad", R"({"depots":{"publish":1}})",
                                                    R"({"depots":{}})"};
  for (const auto& datasource : datasources) {
    SCOPED_TRACE(datasource.value_or("(no datasource.json)"));
    // The fixture and the previous round leave a datasource.json behind, which the round without
    // one must not find.
    std::remove((plugin_dir_ + "/datasource.json").c_str());
    if (datasource) dir_.WriteFile("plugin/datasource.json", *datasource);
    TestRequest request("/cmd.ovx/delivery/projfiles/list/p");
    EXPECT_TRUE(ovProcessRequest(request.block()));
    // The project and the data directory drop out of the tested path. A list does lie at that
    // path, yet the answer is still the error.
    EXPECT_TRUE(IsErrorAnswer(request, Missing(plugin_dir_ + OV_PATH_SEP_STR + kListFile)));
  }
}

TEST_F(ProjfilesTest, OtherCommandWordsGetThe400Page) {
  const char* paths[] = {"/cmd.ovx/delivery/projfiles", "/cmd.ovx/delivery/projfiles/",
                         "/cmd.ovx/delivery/projfiles/get/p", "/cmd.ovx/delivery/projfiles/lists/p",
                         "/cmd.ovx/delivery/projfiles/%20/p"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    TestRequest request(path);
    EXPECT_TRUE(ovProcessRequest(request.block()));
    EXPECT_TRUE(IsBadRequestAnswer(request));
  }
}

TEST_F(ProjfilesTest, RemainderIsLoggedAsConverted) {
  WriteList("项目", "{}");
  TestRequest request("/cmd.ovx/delivery/projfiles/List/项目");
  ovProcessRequest(request.block());
  // A3 BA is the full-width colon in the Chinese code page. "List" is logged as "list", and
  // comparing the whole vector demands exactly one line.
  EXPECT_EQ(HostLogLines(), std::vector<std::string>{"RegionFilesExtender\xA3\xBA" + Cp("/list/项目") + "\n"});
}

TEST_F(ProjfilesTest, ChinesePluginDirectoryInProjPath) {
  const std::string chinese = dir_.MakeDir("服务器/插件");
  // Takes over from the fixture's override and is destroyed before it, at the end of the test.
  PluginDirectoryOverride chinese_override(chinese);
  dir_.WriteFile("服务器/插件/datasource.json", R"({"depots":{"publish":"发布"}})");
  dir_.WriteFile(std::string("服务器/插件/发布/p/KWQZPData/") + kListFile, "{}");
  TestRequest request("/cmd.ovx/delivery/projfiles/list/p");
  ovProcessRequest(request.block());
  EXPECT_TRUE(IsJsonAnswer(request, WithProjPath("{}", chinese + OV_PATH_SEP_STR "发布" OV_PATH_SEP_STR "p" OV_PATH_SEP_STR "KWQZPData" OV_PATH_SEP_STR)));
}

}  // namespace

}  // namespace rfe

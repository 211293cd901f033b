// Where a project's files are: the catalogue path from the tileset library,
// the data directory from datasource.json beside the plug-in.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/project_paths.h"
#include "platform/path_sep.h"
#include "platform/win_api.h"
#include "tests/support/answer_checks.h"
#include "tests/support/code_page.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {

namespace {

// Checks the paths built for a project against real directories in a temporary directory,
// comparing the whole text. The first fixture scripts what the test host's tileset library answers
// and counts the questions put to it; the second points the plug-in directory at a temporary one
// and writes datasource.json there. Each scripted answer has to follow ResetTestHost, so loops
// that reset also register the depot again. Results are code page text while the literals here are
// UTF-8, which is why names and expectations outside ASCII pass through Cp.
class RegionsJsonPathTest : public ::testing::Test {
 protected:
  // P1 has to exist on disk as well as in the depot, because a reported directory that does not
  // exist gives no path.
  RegionsJsonPathTest() {
    ResetTestHost();
    depot_ = dir_.MakeDir("depot");
    dir_.MakeDir("depot/P1");
    SetHostDepot("D1", depot_);
  }

  // The catalogue path of each of |names| (UTF-8) is the code page text of
  // the project's directory as the test host reports it ("<depot>/<name>")
  // and the file name.
  void ExpectCodePagePaths(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      dir_.MakeDir("depot/" + name);
      // The reset makes the count of one lookup belong to this name alone, and the depot is
      // registered again after it.
      ResetTestHost();
      SetHostDepot("D1", depot_);
      // The separator before the name is the "/" the test host writes; the one before Regions.json
      // is the platform's.
      EXPECT_EQ(GetRegionsJsonPath("D1", Cp(name).c_str()).str(),
                Cp(depot_ + "/" + name + OV_PATH_SEP_STR "Regions.json"));
      EXPECT_EQ(DepotLookups(), 1);
    }
  }

  TempDir dir_;
  // Expected paths are built from this same text, so they hold wherever the temporary directory
  // lies.
  std::string depot_;
};

TEST_F(RegionsJsonPathTest, ProjectDirectoryFollowedByTheFileName) {
  // The test host reports the project's directory as "<depot>/<project>".
  EXPECT_EQ(GetRegionsJsonPath("D1", "P1").str(), depot_ + "/P1" OV_PATH_SEP_STR "Regions.json");
  // One path costs one question to the tileset library; a repeated question would show here.
  EXPECT_EQ(DepotLookups(), 1);
}

TEST_F(RegionsJsonPathTest, NamesThatAreNotPlainNamesAreRefused) {
  struct Case {
    const char* depot;
    const char* project;
    bool refused_before_asking;  // the tileset library is not even asked
  };
  const Case cases[] = {
      {"", "P1", true},     {"D1", "", true},     {"", "", true},
      {".", "P1", false},   {"..", "P1", false},  {"D1", ".", false},  {"D1", "..", false},
      {"D1", "a/b", false}, {"D1", "a\\b", false}, {"D1", "/P1", false}, {"D1", "P1/", false},
      {"D1", "../P1", false}, {"D1", "..\\P1", false}, {"a/b", "P1", false}, {"D\\1", "P1", false},
      {"/", "P1", false},   {"D1", "\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.depot) + " | " + c.project);
    ResetTestHost();
    SetHostDepot("D1", depot_);
    // Even a tileset library that answered such names with a real directory
    // must not lead the path there.
    SetHostProjectPath(c.depot, c.project, depot_ + "/P1");
    // The scripted directory exists, so an empty path cannot come from a failed existence check;
    // the names themselves have to be refused.
    EXPECT_EQ(GetRegionsJsonPath(c.depot, c.project).str(), "");
    // For the other rows the count is left open: the table does not say whether the library was
    // asked before the refusal.
    if (c.refused_before_asking) {
      EXPECT_EQ(DepotLookups(), 0);
    }
  }
}

TEST_F(RegionsJsonPathTest, NullNamesAreRefused) {
  EXPECT_EQ(GetRegionsJsonPath(nullptr, "P1").str(), "");
  EXPECT_EQ(GetRegionsJsonPath("D1", nullptr).str(), "");
  // The count covers both calls, so a null on either side is refused before the library is asked.
  EXPECT_EQ(DepotLookups(), 0);
}

TEST_F(RegionsJsonPathTest, WhatTheTilesetReports) {
  // An existing path that is no directory, to tell a check for existence from a check for a
  // directory.
  dir_.WriteFile("depot/file", "not a directory");
  struct Case {
    const char* what;
    std::string reported;
    std::string path;  // empty: no path
  };
  const Case cases[] = {
      {"the long-path prefix is removed", "\\\\?\\" + depot_ + "/P1", depot_ + "/P1" OV_PATH_SEP_STR "Regions.json"},
      {"a directory that does not exist", depot_ + "/missing", ""},
      {"a file, not a directory", depot_ + "/file", ""},
      {"an empty text", "", ""},
      {"the prefix alone", "\\\\?\\", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // There is no reset between rows: each one replaces the answer for the same pair of names.
    SetHostProjectPath("D2", "P2", c.reported);
    EXPECT_EQ(GetRegionsJsonPath("D2", "P2").str(), c.path);
  }
  EXPECT_EQ(GetRegionsJsonPath("D1", "P9").str(), "") << "a project without a directory";
  EXPECT_EQ(GetRegionsJsonPath("D9", "P1").str(), "") << "an unknown depot";
}

// The reported text holds the prefix at its front and again inside. Removing both would give
// <depot>/P1/inner, which was never made, so the answer would be empty instead of the expected
// path.
TEST_F(RegionsJsonPathTest, OnlyTheFirstLongPathPrefixIsRemoved) {
#if defined(_WIN32)
  // The skip returns from the test body, so the rest is compiled on Windows but does not run.
  GTEST_SKIP() << "a Windows file name cannot hold the long-path prefix, so no such directory can be made";
#endif
  // On POSIX a backslash is an ordinary character, so this is a single directory below P1 whose
  // name begins with the prefix.
  dir_.MakeDir("depot/P1/\\\\?\\inner");
  SetHostProjectPath("D2", "P2", "\\\\?\\" + depot_ + "/P1/\\\\?\\inner");
  EXPECT_EQ(GetRegionsJsonPath("D2", "P2").str(), depot_ + "/P1/\\\\?\\inner" OV_PATH_SEP_STR "Regions.json");
}

TEST_F(RegionsJsonPathTest, ChineseAndOtherNamesAreCodePageText) {
  // "乗" is 81 5C in the code page: its trail byte is a backslash, yet it is
  // one plain name.
  ExpectCodePagePaths({"项目", "乗", "a b", ".hidden"});
#if !defined(_WIN32)
  ExpectCodePagePaths({"..."});  // Windows would read it as the depot itself
#endif
}

TEST_F(RegionsJsonPathTest, NamesOutsideTheChineseCodePageAreCodePageText) {
  // The skip comes before the first conversion, since Cp could not carry these names in a code
  // page that lacks them.
  RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE();
  ExpectCodePagePaths({"한국", "😀"});
}

TEST(PlainName, Table) {
  struct Case {
    std::string name;
    bool plain;
  };
#if defined(_WIN32)
  // Windows drops trailing dots and blanks from names and reads ":" as a drive.
  constexpr bool kPosix = false;
#else
  // Here "x." and "C:x" are ordinary names, whereas "." and ".." stay refused on both platforms.
  constexpr bool kPosix = true;
#endif
  // In the Chinese code page both "a\b" and 乗 contain the byte 5C, yet the first is refused and
  // the second accepted. A search for that byte without regard to two-byte characters would fail
  // this table.
  const Case cases[] = {
      {"P1", true},     {"", false},      {".", false},     {"..", false},   {"...", kPosix},
      {"a/b", false},   {"a\\b", false},  {"/", false},     {"\\", false},   {"/abs", false},
      {".x", true},     {"x.", kPosix},   {"x ", kPosix},   {"a b", true},   {"C:x", kPosix},
      {Cp("乗"), true}, {Cp("项目"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPlainName(c.name.c_str()), c.plain) << c.name;
}

class ProjectDataDirTest : public ::testing::Test {
 protected:
  // The override is in place before the reset runs, and the tests depend on it afterwards, so
  // ResetTestHost must leave the plug-in directory as it is.
  ProjectDataDirTest() : plugin_dir_(dir_.MakeDir("plug-in")), override_(plugin_dir_) { ResetTestHost(); }

  // The order of these members matters: the directory is made from dir_, and the override is built
  // from the resulting path. Destruction runs the other way, so the override ends before the
  // TempDir does.
  TempDir dir_;
  std::string plugin_dir_;
  PluginDirectoryOverride override_;
};

TEST_F(ProjectDataDirTest, FromThePublishDepotOfDatasource) {
  struct Case {
    const char* what;
    std::optional<std::string> datasource;  // nullopt: no file
    std::string project;
    std::string dir;  // relative to the plug-in's directory ("" = the directory alone)
    bool found;
  };
  // With "pub" and "P1" the answer is the plug-in directory, pub, P1 and KWQZPData, ending in a
  // separator. The publish text is taken as written, so "data/pub" keeps its slash, and an empty
  // project leaves two separators in a row. Where nothing usable is found, the answer is the
  // plug-in directory without a trailing separator.
  const Case cases[] = {
      {"a publish depot", R"({"depots":{"publish":"pub"}})", "P1", OV_PATH_SEP_STR "pub" OV_PATH_SEP_STR "P1" OV_PATH_SEP_STR "KWQZPData" OV_PATH_SEP_STR, true},
      {"other members around it", R"({"x":1,"depots":{"a":"b","publish":"pub"},"y":[]})", "P1",
       OV_PATH_SEP_STR "pub" OV_PATH_SEP_STR "P1" OV_PATH_SEP_STR "KWQZPData" OV_PATH_SEP_STR, true},
      {"a byte-order mark", "\xEF\xBB\xBF" R"({"depots":{"publish":"pub"}})", "P1", OV_PATH_SEP_STR "pub" OV_PATH_SEP_STR "P1" OV_PATH_SEP_STR "KWQZPData" OV_PATH_SEP_STR, true},
      {"a nested publish directory", R"({"depots":{"publish":"data/pub"}})", "p", OV_PATH_SEP_STR "data/pub" OV_PATH_SEP_STR "p" OV_PATH_SEP_STR "KWQZPData" OV_PATH_SEP_STR, true},
      {"an empty project name", R"({"depots":{"publish":"pub"}})", "", OV_PATH_SEP_STR "pub" OV_PATH_SEP_STR OV_PATH_SEP_STR "KWQZPData" OV_PATH_SEP_STR, true},
      {"no datasource.json", std::nullopt, "P1", "", false},
      {"not JSON", "{depots", "P1", "", false},
      {"no depots", R"({"publish":"pub"})", "P1", "", false},
      {"no publish", R"({"depots":{"other":"pub"}})", "P1", "", false},
      {"a number", R"({"depots":{"publish":5}})", "P1", "", false},
      {"an object", R"({"depots":{"publish":{"dir":"pub"}}})", "P1", "", false},
      {"depots not an object", R"({"depots":"pub"})", "P1", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A file left by the previous row would spoil the row that has none. The result is ignored
    // because there may be nothing to delete.
    std::remove((plugin_dir_ + "/datasource.json").c_str());
    if (c.datasource) dir_.WriteFile("plug-in/datasource.json", *c.datasource);
    // Starting from the opposite of the expected value exposes a lookup that never writes the
    // flag.
    bool found = !c.found;
    EXPECT_EQ(LookupProjectDataDir(COVString(c.project), &found).str(), plugin_dir_ + c.dir);
    EXPECT_EQ(found, c.found);
    // The form without the flag must give the same text, the fallback included.
    EXPECT_EQ(GetProjectDataDir(COVString(c.project)).str(), plugin_dir_ + c.dir);
  }
}

TEST_F(ProjectDataDirTest, ChinesePublishDepotAndProjectInTheCodePage) {
  dir_.WriteFile("plug-in/datasource.json", R"({"depots":{"publish":"发布"}})");
  // The publish name comes from a UTF-8 file and the project name arrives in the code page, so the
  // former has to be converted before they are joined.
  EXPECT_EQ(GetProjectDataDir(COVString(Cp("项目"))).str(), Cp(plugin_dir_ + OV_PATH_SEP_STR "发布" OV_PATH_SEP_STR "项目" OV_PATH_SEP_STR "KWQZPData" OV_PATH_SEP_STR));
}

TEST_F(ProjectDataDirTest, PluginDirectoryWithLongPathPrefix) {
  // This replaces the name set by the fixture's override. Both the prefix and the file name have
  // to go, leaving the bare directory.
  SetModuleFileNameForTesting(("\\\\?\\" + plugin_dir_ + OV_PATH_SEP_STR + kPluginFileName).c_str());
  EXPECT_EQ(GetPluginDirectory().str(), plugin_dir_);
  dir_.WriteFile("plug-in/datasource.json", R"({"depots":{"publish":"pub"}})");
  EXPECT_EQ(GetProjectDataDir(COVString("P1")).str(), plugin_dir_ + OV_PATH_SEP_STR "pub" OV_PATH_SEP_STR "P1" OV_PATH_SEP_STR "KWQZPData" OV_PATH_SEP_STR);
}

TEST_F(ProjectDataDirTest, ChinesePluginDirectory) {
  const std::string chinese = dir_.MakeDir("插件目录");
  // Only this directory receives a datasource.json, so a lookup still using the fixture's
  // directory would find none and return that directory alone.
  PluginDirectoryOverride chinese_override(chinese);
  dir_.WriteFile("插件目录/datasource.json", R"({"depots":{"publish":"pub"}})");
  EXPECT_EQ(GetProjectDataDir(COVString("P1")).str(), Cp(chinese + OV_PATH_SEP_STR "pub" OV_PATH_SEP_STR "P1" OV_PATH_SEP_STR "KWQZPData" OV_PATH_SEP_STR));
}

TEST(FileTests, FilesAndDirectories) {
  TempDir dir;
  const std::string file = dir.WriteFile("f.json", "{}");
  const std::string chinese_file = dir.WriteFile("区域.json", "{}");
  const std::string subdir = dir.MakeDir("目录");
  struct Case {
    std::string path;  // code page
    bool file, directory;
  };
  // No path counts as both kinds, and a missing or empty one counts as neither. The helpers return
  // UTF-8 paths, hence Cp around the Chinese ones.
  const Case cases[] = {
      {file, true, false},
      {Cp(chinese_file), true, false},
      {Cp(subdir), false, true},
      {dir.path(), false, true},
      {dir.path() + "/missing", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileExists(c.path.c_str()), c.file);
    EXPECT_EQ(DirectoryExists(c.path.c_str()), c.directory);
  }
}

}  // namespace

}  // namespace rfe

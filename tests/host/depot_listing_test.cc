// The start page's list of depots and projects: names only, sorted, cut at
// the limit with a flag, with whether each project has a catalogue.

#include "host/ops/depot_listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/ops/depot_registry.h"
#include "tests/host/scratch_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Puts a project directory into the depot and, when asked, a small valid Regions.json in it.
// Without that file the directory still counts as a project; the listing then gives its catalogue
// as false.
void MakeProject(const fs::path& depot, const std::string& name, bool catalogue) {
  fs::create_directories(depot / name);
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // anything lists the depot.
  if (catalogue) std::ofstream(depot / name / "Regions.json") << R"({"regions":[],"nextId":1})";
}

TEST(DepotListingTest, NamesSortedAndCutWithAFlag) {
  ScratchDir scratch;
  const fs::path a = scratch.path() / "a";
  const fs::path b = scratch.path() / "b";
  const fs::path empty = scratch.path() / "empty";
  for (const fs::path& dir : {a, b, empty}) fs::create_directories(dir);
  MakeProject(a, "演示项目", true);
  MakeProject(a, "harbour", false);
  MakeProject(a, "Zeta", true);
  // This directory has a valid catalogue and is still missing from the expected list: the leading
  // dot alone keeps it out.
  MakeProject(a, ".hidden", true);
  std::ofstream(a / "loose-file.json") << "{}";
  // A catalogue file that is a directory is no catalogue.
  fs::create_directories(a / "odd" / "Regions.json");
  // Made out of order, so that a listing in creation order would fail the comparison.
  for (const char* name : {"p3", "p1", "p4", "p2"}) MakeProject(b, name, false);

  DepotRegistry depots;
  std::string error;
  // Added out of order: the list is in name order.
  ASSERT_TRUE(depots.Add("second", b.string(), &error)) << error;
  ASSERT_TRUE(depots.Add("first", a.string(), &error)) << error;
  // An empty depot keeps its entry in the answer, and its name sorts between "first" and "second".
  ASSERT_TRUE(depots.Add("none", empty.string(), &error)) << error;

  // Each depot's part of the answer at each limit.
  const std::string first_all =
      R"({"name":"first","projects":[{"name":"Zeta","catalogue":true},{"name":"harbour","catalogue":false},)"
      R"({"name":"odd","catalogue":false},{"name":"演示项目","catalogue":true}],"truncated":false})";
  const std::string none = R"({"name":"none","projects":[],"truncated":false})";
  const std::string second_all =
      R"({"name":"second","projects":[{"name":"p1","catalogue":false},{"name":"p2","catalogue":false},)"
      R"({"name":"p3","catalogue":false},{"name":"p4","catalogue":false}],"truncated":false})";
  // The limit holds for each depot by itself. Both filled depots have four listed projects, so 4
  // is the boundary that must not set the flag, while 2 cuts each list and sets it.
  struct Case {
    size_t limit;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {10, first_all + "," + none + "," + second_all},
           {4, first_all + "," + none + "," + second_all},
           {2, R"({"name":"first","projects":[{"name":"Zeta","catalogue":true},)"
               R"({"name":"harbour","catalogue":false}],"truncated":true},)" +
                   none +
                   R"(,{"name":"second","projects":[{"name":"p1","catalogue":false},)"
                   R"({"name":"p2","catalogue":false}],"truncated":true})"},
       }) {
    const std::string text = DepotListingJson(depots, c.limit);
    // Parsed values are compared, so blanks and the order of keys do not matter, but the order of
    // the arrays does. Names sort by bytes: "Zeta" comes before "harbour" because capitals precede
    // small letters, and the UTF-8 name comes last.
    EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(R"({"depots":[)" + c.expected + "]}"))
        << "limit " << c.limit << ": " << text;
    EXPECT_EQ(text.find(scratch.path().string()), std::string::npos) << "no path: " << text;
  }
}

// A depot whose directory has vanished must stay in the answer with an empty list, and must not
// spoil the JSON or fail the call.
TEST(DepotListingTest, ADepotGoneSinceItWasAddedListsNothing) {
  ScratchDir scratch;
  const fs::path dir = scratch.path() / "gone";
  fs::create_directories(dir / "p");
  DepotRegistry depots;
  std::string error;
  ASSERT_TRUE(depots.Add("gone", dir.string(), &error)) << error;
  // Removed after Add, because Add refuses a directory that does not exist.
  fs::remove_all(dir);
  EXPECT_EQ(nlohmann::json::parse(DepotListingJson(depots)),
            nlohmann::json::parse(R"({"depots":[{"name":"gone","projects":[],"truncated":false}]})"));
}

}  // namespace
}  // namespace orvel

// add, del, mod and setfiles through a host that asks for conditional
// requests: If-Match is a precondition checked under the catalogue's locks
// against the version the change would apply to.  A change that names
// another version is answered "412 Precondition Failed" with the current
// tag and changes nothing, so that two editors never overwrite each other.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/regions/catalogue_fixture.h"
#include "tests/support/answer_checks.h"
#include "tests/support/plugin_entry.h"

namespace rfe {
namespace {

constexpr char kCatalogue[] =
    R"({"regions":[{"name":"A","dir":0,"id":1,"files":[]},{"name":"F","dir":1,"id":2,"nextId":1,"sub":[]}],"nextId":3})";
constexpr char kStale[] = "\"00000000000000000000000000000000\"";
constexpr char kConflict[] = "区域目录已被其他请求修改，请刷新后重试！";

// One request of each changing command, on region 1 of kCatalogue.
struct Command {
  const char* name;
  std::function<std::unique_ptr<TestRequest>(const HostVariables*)> run;
};

std::vector<Command> Commands() {
  return {
      {"add", [](const HostVariables* v) {
         return Serve(kAddPath, std::nullopt, AddBody(0, {{"name", "N"}, {"dir", 0}}).dump(), v);
       }},
      {"del", [](const HostVariables* v) { return Serve(kDelPath, DelQuery("1"), std::nullopt, v); }},
      {"mod", [](const HostVariables* v) { return Serve(kModPath, std::nullopt, ModBody("1", {{"name", "M"}}).dump(), v); }},
      {"setfiles", [](const HostVariables* v) {
         return Serve(kSetFilesPath, std::nullopt, SetFilesBody("1", {"x.qzp"}).dump(), v);
       }},
  };
}

HostVariables IfMatch(const std::string& list) { return {{"HTTP_IF_MATCH", list}}; }

class ConditionalChangeTest : public CatalogueFixture {
 protected:
  std::unique_ptr<TestRequest> Mod(const std::string& name, const HostVariables& variables,
                                   const std::string& reference = "1") {
    return Serve(kModPath, std::nullopt, ModBody(reference, {{"name", name}}).dump(), &variables);
  }
  std::string CurrentTag() {
    const HostVariables none;
    return AnsweredTag(*Serve(kGetPath, "prjCode=P1&depot=D1", std::nullopt, &none));
  }
  // The 412 answer with |tag| as the current one, and the file as |before|.
  void ExpectConflict(const TestRequest& request, const std::string& before) {
    EXPECT_EQ(request.Status(), "412 Precondition Failed");
    EXPECT_EQ(request.Headers(), TaggedJsonHeaders(ExpectedTag(before)));
    EXPECT_EQ(request.Body(), ErrorAnswer(kConflict));
    EXPECT_EQ(CatalogueBytes(), before);
  }
};

// A change naming the current version is applied, and answers the tag of
// the catalogue it saved: the next get with that tag is a 304.
TEST_F(ConditionalChangeTest, AChangeNamingTheCurrentVersionIsAppliedAndAnswersTheSavedTag) {
  for (const Command& command : Commands()) {
    SCOPED_TRACE(command.name);
    WriteCatalogue(std::string(kCatalogue));
    const HostVariables variables = IfMatch(ExpectedTag(kCatalogue));
    const auto request = command.run(&variables);
    EXPECT_EQ(request->Status(), "200 OK");
    const std::string saved = CatalogueBytes();
    EXPECT_NE(saved, kCatalogue);
    EXPECT_EQ(request->Headers(), TaggedJsonHeaders(ExpectedTag(saved)));
    EXPECT_EQ(CurrentTag(), ExpectedTag(saved));
  }
}

TEST_F(ConditionalChangeTest, AChangeNamingAnotherVersionIsRefusedAndChangesNothing) {
  for (const Command& command : Commands()) {
    SCOPED_TRACE(command.name);
    WriteCatalogue(std::string(kCatalogue));
    const HostVariables variables = IfMatch(kStale);
    ExpectConflict(*command.run(&variables), kCatalogue);
    EXPECT_EQ(ProjectEntries(), std::vector<std::string>{"Regions.json"});
  }
}

// Strong comparison over a list; "*" holds while the file exists; a value
// that is no list, or one too long to read, never holds.
TEST_F(ConditionalChangeTest, IfMatchValues) {
  const std::string tag = ExpectedTag(kCatalogue);
  const std::string hex = tag.substr(1, 32);
  std::string over_8k = tag;
  while (over_8k.size() <= 8192) over_8k = " " + over_8k;
  std::string long_list;
  while (long_list.size() < 2000) long_list += "\"" + std::string(32, 'b') + "\",";
  struct Case {
    const char* what;
    std::string list;
    bool holds;
  };
  const Case cases[] = {
      {"the tag", tag, true},
      {"any version", "*", true},
      {"the gzip form", "\"" + hex + "-gz\"", true},
      {"the brotli form", "\"" + hex + "-br\"", true},
      {"a list holding it", kStale + std::string(", ") + tag, true},
      {"a long list holding it", long_list + tag, true},
      {"the weak tag", "W/" + tag, false},
      {"the weak gzip form", "W/\"" + hex + "-gz\"", false},
      {"another tag", kStale, false},
      {"malformed", hex, false},
      {"empty", "", false},
      {"over 8 KiB", over_8k, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteCatalogue(std::string(kCatalogue));
    const auto request = Mod("M", IfMatch(c.list));
    if (c.holds) {
      EXPECT_EQ(request->Body(), NodeAnswer(1, "M"));
      EXPECT_EQ(AnsweredTag(*request), ExpectedTag(CatalogueBytes()));
    } else {
      ExpectConflict(*request, kCatalogue);
    }
  }
}

// The checks a command makes before its lock answer first; the
// precondition comes before the catalogue's own tests.
TEST_F(ConditionalChangeTest, ThePreconditionStandsBetweenTheRequestChecksAndTheCatalogueTests) {
  WriteCatalogue(std::string(kCatalogue));
  const HostVariables stale = IfMatch(kStale), current = IfMatch(ExpectedTag(kCatalogue));
  EXPECT_TRUE(IsErrorAnswer(*Mod("M", stale, "x-y-z"), "修改区域属性时id格式有误！"));
  EXPECT_TRUE(IsErrorAnswer(*Serve(kDelPath, "prjCode=none&depot=D1&id=1", std::nullopt, &stale),
                            "获取项目路径失败，请检查项目名和仓库名！"));
  ExpectConflict(*Mod("M", stale, "9"), kCatalogue);
  EXPECT_TRUE(IsErrorAnswer(*Mod("M", current, "9"), "未能找到id！"));
  EXPECT_EQ(CatalogueBytes(), kCatalogue);
}

// Without If-Match nothing changes but the tag of the answer.
TEST_F(ConditionalChangeTest, WithoutIfMatchAChangeIsAppliedAndAnswersItsTag) {
  WriteCatalogue(std::string(kCatalogue));
  const auto request = Mod("M", {});
  EXPECT_EQ(request->Body(), NodeAnswer(1, "M"));
  EXPECT_EQ(request->Headers(), TaggedJsonHeaders(ExpectedTag(CatalogueBytes())));
}

// add creates a missing file before its precondition is checked: "*" and
// the tag of the empty catalogue (what get answers for no file) both hold.
// Every command against both states of a project (no catalogue file, and
// a catalogue) under each condition, evaluated as RFC 9110 orders it:
// If-Match first (412 unless it names the current tag; "*" names a file
// that exists), then If-None-Match (304 for get, 412 for a change, when it
// names the current tag, or "*" and the file exists).  A project without a
// file has the empty catalogue's tag; a refused add there writes no file;
// del, mod and setfiles find no catalogue there before any condition.
TEST_F(ConditionalChangeTest, EveryCommandEvaluatesItsConditionsAgainstTheStateOfTheCatalogue) {
  enum Outcome { kRun, k304, k412, kMissing };
  struct Header {
    const char* what;
    const char* if_match;  // "current": the state's tag; "other": a stale one; null: none
    const char* if_none_match;
    Outcome no_file_get, no_file_add, catalogue_get, catalogue_change;
  };
  const Header headers[] = {
      {"no condition", nullptr, nullptr, kRun, kRun, kRun, kRun},
      {"If-Match *", "*", nullptr, k412, k412, kRun, kRun},
      {"If-Match current", "current", nullptr, kRun, kRun, kRun, kRun},
      {"If-Match other", "other", nullptr, k412, k412, k412, k412},
      {"If-None-Match *", nullptr, "*", kRun, kRun, k304, k412},
      {"If-None-Match current", nullptr, "current", k304, k412, k304, k412},
      {"If-None-Match other", nullptr, "other", kRun, kRun, kRun, kRun},
      {"both current", "current", "current", k304, k412, k304, k412},
      {"If-Match other first", "other", "current", k412, k412, k412, k412},
  };
  const std::string empty_tag = ExpectedTag(kEmptyCatalogue);
  for (const Header& h : headers) {
    for (const bool with_file : {false, true}) {
      const std::string current = with_file ? ExpectedTag(kCatalogue) : empty_tag;
      // A row names its tags by role ("current", "other") or gives the header as it is.
      const auto value = [&](const char* tag_role) -> std::string {
        if (std::string(tag_role) == "current") return current;
        if (std::string(tag_role) == "other") return kStale;
        return tag_role;
      };
      HostVariables variables;
      if (h.if_match != nullptr) variables["HTTP_IF_MATCH"] = value(h.if_match);
      if (h.if_none_match != nullptr) variables["HTTP_IF_NONE_MATCH"] = value(h.if_none_match);
      std::vector<Command> commands = Commands();
      commands.insert(commands.begin(), {"get", [](const HostVariables* v) {
                                          return Serve(kGetPath, "prjCode=P1&depot=D1", std::nullopt, v);
                                        }});
      for (const Command& command : commands) {
        const bool get = std::string(command.name) == "get", add = std::string(command.name) == "add";
        SCOPED_TRACE(testing::Message() << h.what << ", " << command.name << ", " << (with_file ? "catalogue" : "no file"));
        std::filesystem::remove(PathFromUtf8(CataloguePath()));
        if (with_file) WriteCatalogue(std::string(kCatalogue));
        const std::string before = with_file ? std::string(kCatalogue) : std::string();
        const Outcome expected = with_file ? (get ? h.catalogue_get : h.catalogue_change)
                                 : get     ? h.no_file_get
                                 : add     ? h.no_file_add
                                           : kMissing;
        const auto request = command.run(&variables);
        switch (expected) {
          case kRun:
            EXPECT_EQ(request->Status(), "200 OK");
            EXPECT_EQ(CatalogueBytes() != before, !get) << "a change is saved, a get changes nothing";
            EXPECT_EQ(request->Body().find("Error"), std::string::npos) << request->Body();
            break;
          case k304:
            EXPECT_EQ(request->Status(), "304 Not Modified");
            EXPECT_EQ(request->Body(), "");
            EXPECT_EQ(AnsweredTag(*request), current);
            EXPECT_EQ(CatalogueBytes(), before);
            break;
          case k412:
            EXPECT_EQ(request->Status(), "412 Precondition Failed");
            EXPECT_EQ(request->Body(), ErrorAnswer(kConflict));
            EXPECT_EQ(AnsweredTag(*request), current);
            EXPECT_EQ(CatalogueBytes(), before);
            EXPECT_EQ(CatalogueExists(), with_file) << "a refused add writes no file";
            break;
          case kMissing:
            EXPECT_EQ(request->Body(), ErrorAnswer("Region.json不存在！"));
            EXPECT_FALSE(CatalogueExists());
            break;
        }
      }
    }
  }
}

// If-None-Match "*" on add: only into a new catalogue.  Of two such adds to
// a project without a file, the first makes the catalogue and the second is
// refused.
TEST_F(ConditionalChangeTest, AnAddWithIfNoneMatchStarGoesOnlyIntoANewCatalogue) {
  const HostVariables only_new = {{"HTTP_IF_NONE_MATCH", "*"}};
  const auto first = Serve(kAddPath, std::nullopt, AddBody(0, {{"name", "N"}, {"dir", 0}}).dump(), &only_new);
  EXPECT_EQ(first->Body(), NodeAnswer(1, "N"));
  const std::string saved = CatalogueBytes();
  EXPECT_EQ(AnsweredTag(*first), ExpectedTag(saved));
  ExpectConflict(*Serve(kAddPath, std::nullopt, AddBody(0, {{"name", "O"}, {"dir", 0}}).dump(), &only_new), saved);
}

// Another process (or an editor of the file) changed the catalogue since
// this server last read it: the version is read again under the locks.
TEST_F(ConditionalChangeTest, AVersionWrittenBehindTheServerIsSeen) {
  WriteCatalogue(std::string(kCatalogue));
  const std::string seen = CurrentTag();
  const std::string other = R"({"regions":[{"name":"other","dir":0,"id":1,"files":[]}],"nextId":2})";
  WriteCatalogue(other);
  std::filesystem::last_write_time(PathFromUtf8(CataloguePath()),
                                   std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
  ExpectConflict(*Mod("M", IfMatch(seen)), other);
}

// "What was seen" between two editors: both read the catalogue; B saves
// first; A's save names the version it read and is refused, so B's change
// stays and A learns of it.
TEST_F(ConditionalChangeTest, TheSecondOfTwoEditorsOfOneVersionIsRefused) {
  struct Case {
    const char* what;
    std::function<Json(const std::string& value)> body;
    const char* path;
  };
  const Case cases[] = {
      {"two attachments to one region", [](const std::string& v) { return SetFilesBody("1", {v}); }, kSetFilesPath},
      {"two renames of one node", [](const std::string& v) { return ModBody("1", {{"name", v}}); }, kModPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteCatalogue(std::string(kCatalogue));
    const std::string read_by_a = CurrentTag(), read_by_b = CurrentTag();
    const HostVariables b_variables = IfMatch(read_by_b), a_variables = IfMatch(read_by_a);
    EXPECT_EQ(Serve(c.path, std::nullopt, c.body("by B").dump(), &b_variables)->Status(), "200 OK");
    const std::string after_b = CatalogueBytes();
    EXPECT_NE(after_b.find("by B"), std::string::npos);
    ExpectConflict(*Serve(c.path, std::nullopt, c.body("by A").dump(), &a_variables), after_b);
  }
}

// Eight editors name the same version at once: exactly one change is
// applied, the others are told of the conflict, and the file holds that one.
TEST_F(ConditionalChangeTest, OfEightConcurrentModsOfOneVersionExactlyOneIsApplied) {
  constexpr int kEditors = 8;
  WriteCatalogue(std::string(kCatalogue));
  const HostVariables variables = IfMatch(CurrentTag());
  std::vector<std::unique_ptr<TestRequest>> answers(kEditors);
  std::vector<std::thread> editors;
  for (int e = 0; e < kEditors; ++e) {
    editors.emplace_back([&, e] {
      answers[e] = Exchange(kModPath, std::nullopt, ModBody("1", {{"name", "editor " + std::to_string(e)}}).dump(),
                            &variables);
    });
  }
  for (std::thread& editor : editors) editor.join();
  int applied = -1, refused = 0;
  for (int e = 0; e < kEditors; ++e) {
    if (answers[e]->Status() == "200 OK") {
      EXPECT_EQ(applied, -1) << "a second change was applied";
      applied = e;
    } else {
      EXPECT_EQ(answers[e]->Status(), "412 Precondition Failed");
      EXPECT_EQ(answers[e]->Body(), ErrorAnswer(kConflict));
      ++refused;
    }
  }
  ASSERT_NE(applied, -1);
  EXPECT_EQ(refused, kEditors - 1);
  const Json file = Json::parse(CatalogueBytes());
  EXPECT_EQ(file["regions"][0]["name"], "editor " + std::to_string(applied));
  // Every refusal names the catalogue that holds the one change.
  for (int e = 0; e < kEditors; ++e) {
    if (e != applied) {
      EXPECT_EQ(AnsweredTag(*answers[e]), ExpectedTag(CatalogueBytes()));
    }
  }
}

// A host that does not ask for conditional requests gets the change as
// before, If-Match or not, and no tag.
TEST_F(ConditionalChangeTest, OtherHostsApplyTheChangeAsBefore) {
  WriteCatalogue(std::string(kCatalogue));
  TestRequest request(kModPath, std::nullopt, ModBody("1", {{"name", "M"}}).dump());
  request.OfferServerVariables({{"ORVEL_CONDITIONAL", "0"}, {"HTTP_IF_MATCH", kStale}});
  EXPECT_TRUE(ovProcessRequest(request.block()));
  EXPECT_TRUE(IsJsonAnswer(request, NodeAnswer(1, "M")));
}

}  // namespace
}  // namespace rfe

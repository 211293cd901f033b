// get through a host that asks for conditional requests: every catalogue
// answer carries the tag of the bytes it sends, and a request that names
// that tag in If-None-Match is answered "304 Not Modified" without a body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/regions/catalogue_fixture.h"
#include "tests/support/answer_checks.h"
#include "tests/support/plugin_entry.h"

namespace rfe {
namespace {

constexpr char kCatalogue[] = R"({"regions":[{"name":"A","dir":0,"id":1,"files":[]}],"nextId":2})";

class ConditionalGetTest : public CatalogueFixture {
 protected:
  static std::unique_ptr<TestRequest> Get(HostVariables variables = {}, const std::string& project = kProject) {
    return Serve(kGetPath, "prjCode=" + project + "&depot=" + kDepot, std::nullopt, &variables);
  }
  static std::unique_ptr<TestRequest> GetIfNoneMatch(const std::string& list) {
    return Get({{"HTTP_IF_NONE_MATCH", list}});
  }
};

// "200 OK" with the tagged header block and |body|, whose tag it names.
::testing::AssertionResult IsTaggedAnswer(const TestRequest& request, const std::string& body) {
  if (request.Status() != "200 OK") return ::testing::AssertionFailure() << "status " << request.Status();
  if (request.Headers() != TaggedJsonHeaders(ExpectedTag(body)))
    return ::testing::AssertionFailure() << "headers " << request.Headers();
  if (request.Body() != body) return ::testing::AssertionFailure() << "body " << request.Body();
  return ::testing::AssertionSuccess();
}

// "304 Not Modified" with the tagged header block less its Content-Type
// (no body, so no type) and nothing written.
::testing::AssertionResult IsNotModified(const TestRequest& request, const std::string& tag) {
  if (request.Status() != "304 Not Modified") return ::testing::AssertionFailure() << "status " << request.Status();
  std::string expected = TaggedJsonHeaders(tag);
  const std::string type = "Content-Type: application/json;charset=UTF-8\r\n";
  expected.erase(expected.find(type), type.size());
  if (request.Headers() != expected) return ::testing::AssertionFailure() << "headers " << request.Headers();
  if (!request.Body().empty()) return ::testing::AssertionFailure() << "a body: " << request.Body();
  return ::testing::AssertionSuccess();
}

// The tag names exactly the body sent, whatever the file holds around it.
TEST_F(ConditionalGetTest, TheTagIsThatOfTheBodySent) {
  struct Case {
    const char* what;
    std::string file;
    std::string body;
  };
  const Case cases[] = {
      {"a catalogue", kCatalogue, kCatalogue},
      {"a byte-order mark", "\xEF\xBB\xBF" + std::string(kCatalogue), kCatalogue},
      {"a trailing newline", std::string(kCatalogue) + "\n", std::string(kCatalogue) + "\n"},
      {"bytes behind a NUL", std::string(kCatalogue) + '\0' + "tail", kCatalogue},
      {"a legacy code page file", Cp(R"({"regions":[{"name":"旧区域"}],"nextId":2})"),
       R"({"regions":[{"name":"旧区域"}],"nextId":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteCatalogue(c.file);
    EXPECT_TRUE(IsTaggedAnswer(*Get(), c.body));
    // Answered again from the cache, with the same tag.
    EXPECT_TRUE(IsTaggedAnswer(*Get(), c.body));
  }
}

// Two projects (or two servers on one depot) holding the same bytes give
// the same tag; other bytes another.
TEST_F(ConditionalGetTest, TheSameCatalogueHasTheSameTagEverywhere) {
  WriteCatalogue(std::string(kCatalogue), "P1");
  WriteCatalogue(std::string(kCatalogue), "P2");
  WriteCatalogue(std::string(kEmptyCatalogue), "P3");
  const std::string p1 = AnsweredTag(*Get({}, "P1"));
  EXPECT_EQ(p1, ExpectedTag(kCatalogue));
  EXPECT_EQ(AnsweredTag(*Get({}, "P2")), p1);
  EXPECT_NE(AnsweredTag(*Get({}, "P3")), p1);
}

TEST_F(ConditionalGetTest, IfNoneMatchNamingAnyFormOfTheCurrentTagIsAnswered304) {
  WriteCatalogue(std::string(kCatalogue));
  const std::string tag = ExpectedTag(kCatalogue);
  const std::string hex = tag.substr(1, 32);
  struct Case {
    const char* what;
    std::string list;
    bool matches;
  };
  const Case cases[] = {
      {"the tag", tag, true},
      {"the weak tag", "W/" + tag, true},
      {"the gzip form", "\"" + hex + "-gz\"", true},
      {"the brotli form, weak", "W/\"" + hex + "-br\"", true},
      {"a list holding it", "\"other\", W/\"x\" ,," + tag + " ", true},
      {"any tag of an existing catalogue", "*", true},
      {"another tag", "\"0123\"", false},
      {"another encoding's suffix", "\"" + hex + "-deflate\"", false},
      {"the hex unquoted", hex, false},
      {"a prefix of the tag", "\"" + hex.substr(0, 31) + "\"", false},
      // Malformed values are ignored: the whole catalogue goes out.
      {"an unterminated tag", tag.substr(0, 20), false},
      {"a list with junk", tag + ", junk", false},
      {"commas alone", " , ,", false},
      {"a lower-case weak prefix", "w/" + tag, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto request = GetIfNoneMatch(c.list);
    if (c.matches) {
      EXPECT_TRUE(IsNotModified(*request, tag));
    } else {
      EXPECT_TRUE(IsTaggedAnswer(*request, kCatalogue));
    }
  }
}

// A value longer than the host's first buffer is read with a buffer of the
// size the host names; one over 8 KiB is ignored.
TEST_F(ConditionalGetTest, LongIfNoneMatchValuesAreReadWholeUpTo8KiB) {
  WriteCatalogue(std::string(kCatalogue));
  const std::string tag = ExpectedTag(kCatalogue);
  std::string list;
  while (list.size() < 1000) list += "\"" + std::string(32, 'a') + "\", ";
  EXPECT_TRUE(IsNotModified(*GetIfNoneMatch(list + tag), tag));
  std::string padded = list;
  while (padded.size() + tag.size() < 8192) padded += " ";
  EXPECT_TRUE(IsNotModified(*GetIfNoneMatch(padded + tag), tag));
  EXPECT_TRUE(IsTaggedAnswer(*GetIfNoneMatch(padded + " " + tag), kCatalogue));
}

// A project without a catalogue answers the empty catalogue with that
// text's tag, the tag its file has once an add creates it; "*" names no
// catalogue there.
TEST_F(ConditionalGetTest, AProjectWithoutAFileHasTheTagOfTheEmptyCatalogue) {
  const std::string empty = ExpectedTag(kEmptyCatalogue);
  EXPECT_TRUE(IsTaggedAnswer(*Get(), kEmptyCatalogue));
  EXPECT_TRUE(IsNotModified(*GetIfNoneMatch(empty), empty));
  EXPECT_TRUE(IsTaggedAnswer(*GetIfNoneMatch("*"), kEmptyCatalogue));
  EXPECT_FALSE(CatalogueExists());

  WriteCatalogue(std::string(kEmptyCatalogue));
  EXPECT_TRUE(IsNotModified(*GetIfNoneMatch(empty), empty));
  EXPECT_TRUE(IsNotModified(*GetIfNoneMatch("*"), empty));
}

// A change makes a new version: the old tag no longer matches.
TEST_F(ConditionalGetTest, AfterAChangeTheOldTagGetsTheNewCatalogue) {
  WriteCatalogue(std::string(kCatalogue));
  const std::string old_tag = ExpectedTag(kCatalogue);
  ASSERT_EQ(RunMod(ModBody("1", {{"name", "B"}}))->Status(), "200 OK");
  const std::string now = CatalogueBytes();
  ASSERT_NE(now, kCatalogue);
  EXPECT_TRUE(IsTaggedAnswer(*GetIfNoneMatch(old_tag), now));
}

// Error envelopes carry no tag and are never 304, whatever the request names.
TEST_F(ConditionalGetTest, ErrorEnvelopesCarryNoTag) {
  WriteCatalogue(std::string("not json"));
  for (const char* list : {"*", "\"x\""}) {
    SCOPED_TRACE(list);
    HostVariables variables{{"HTTP_IF_NONE_MATCH", list}};
    EXPECT_TRUE(IsErrorAnswer(*Get(variables), "数据挂接数据库读取失败！"));
    EXPECT_TRUE(IsErrorAnswer(*Serve(kGetPath, "prjCode", std::nullopt, &variables), "url参数解析失败！"));
    EXPECT_TRUE(IsErrorAnswer(*Serve(kGetPath, "prjCode=none&depot=D1", std::nullopt, &variables),
                              "获取项目路径失败，请检查项目名和仓库名！"));
  }
}

// Only a host that answers ORVEL_CONDITIONAL with exactly "1" gets tags;
// every other answers as before, If-None-Match or not.
TEST_F(ConditionalGetTest, OtherHostsGetNoTagAndNo304) {
  WriteCatalogue(std::string(kCatalogue));
  const std::string tag = ExpectedTag(kCatalogue);
  const std::vector<HostVariables> hosts = {
      {},
      {{"HTTP_IF_NONE_MATCH", tag}},
      {{"ORVEL_CONDITIONAL", "0"}, {"HTTP_IF_NONE_MATCH", tag}},
      {{"ORVEL_CONDITIONAL", "11"}, {"HTTP_IF_NONE_MATCH", tag}},
      {{"ORVEL_CONDITIONAL", " 1"}, {"HTTP_IF_NONE_MATCH", tag}},
      {{"ORVEL_CONDITIONAL", std::string(300, '1')}, {"HTTP_IF_NONE_MATCH", tag}},
  };
  for (const HostVariables& variables : hosts) {
    SCOPED_TRACE(variables.empty() ? "no variables" : variables.begin()->second.substr(0, 8));
    TestRequest request(kGetPath, "prjCode=P1&depot=D1");
    request.OfferServerVariables(variables);
    EXPECT_TRUE(ovProcessRequest(request.block()));
    EXPECT_TRUE(IsJsonAnswer(request, kCatalogue));
  }
  TestRequest without(kGetPath, "prjCode=P1&depot=D1");
  without.WithdrawServerVariables();
  EXPECT_TRUE(ovProcessRequest(without.block()));
  EXPECT_TRUE(IsJsonAnswer(without, kCatalogue));
}

}  // namespace
}  // namespace rfe

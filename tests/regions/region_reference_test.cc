// How del, mod and setfiles read a region reference and which node it
// names: one table, run through each of the three commands.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "tests/regions/catalogue_fixture.h"

namespace rfe {

namespace {

// Top-level nodes 0, 7, 12 and 2147483647; folder 3 holds node 12 and 7.
// Every node has a name of its own, so the answer tells which was found.
const char kCatalogue[] =
    R"({"regions":[{"name":"Zero","id":0},{"name":"Seven","id":7},{"name":"Twelve","id":12},)"
    R"({"name":"Three","id":3,"nextId":13,"sub":[{"name":"InnerTwelve","id":12},{"name":"InnerSeven","id":7}]},)"
    R"({"name":"Max","id":2147483647}],"nextId":14})";

struct ReferenceCase {
  const char* text;
  long long id;      // the node's id in the answer; ignored for a format failure
  const char* name;  // the node found, or nullptr for a format failure
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

const ReferenceCase kReferences[] = {
    {"7", 7, "Seven"},
    {" 7 ", 7, "Seven"},
    {"3-12", 12, "InnerTwelve"},
    {"3 - 12", 12, "InnerTwelve"},
    {"7-", 7, "Seven"},
    {"-7", 7, "Seven"},
    {"0-7", 7, "Seven"},
    {"abc", 0, "Zero"},
    {"", 0, nullptr},
    {"1-2-3", 0, nullptr},
    {"1--2", 0, nullptr},
    {"---", 0, nullptr},
    // Beyond the table: junk after the digits, a sign, white space other
    // than blanks, numbers beyond 32 bits (they saturate), lone hyphens.
    {"12ab", 12, "Twelve"},
    {"3-12abc", 12, "InnerTwelve"},
    {"x-7", 7, "Seven"},
    {"+7", 7, "Seven"},
    {"\t7", 7, "Seven"},
    {"7\t", 7, "Seven"},
    {"3-+7", 7, "InnerSeven"},
    {"2147483647", 2147483647, "Max"},
    {"2147483648", 2147483647, "Max"},
    {"99999999999999999999999", 2147483647, "Max"},
    {"-", 0, "Zero"},
    {"--", 0, "Zero"},
    {" ", 0, "Zero"},
};

struct Command {
  const char* word;
  const char* format_message;
  std::unique_ptr<TestRequest> (*send)(const std::string& reference);
};

void PrintTo(const Command& c, std::ostream* os) { *os << c.word; }

const Command kCommands[] = {
    {"del", "要删除的id格式有误！", [](const std::string& r) { return RunDel(DelQuery(r)); }},
    {"mod", "修改区域属性时id格式有误！", [](const std::string& r) { return RunMod(ModBody(r, Json::object())); }},
    {"setfiles", "要挂接的区域id格式有误！",
     [](const std::string& r) { return RunSetFiles(SetFilesBody(r, Json::array())); }},
};

class RegionReferenceTest : public CatalogueFixture,
                            public ::testing::WithParamInterface<std::tuple<Command, ReferenceCase>> {};

TEST_P(RegionReferenceTest, NamesTheNodeOrIsMalformed) {
  const auto& [command, reference] = GetParam();
  WriteCatalogue(std::string(kCatalogue));
  auto request = command.send(reference.text);
  if (reference.name == nullptr) {
    EXPECT_EQ(request->Body(), ErrorAnswer(command.format_message));
    EXPECT_EQ(CatalogueBytes(), kCatalogue);
  } else {
    EXPECT_EQ(request->Body(), NodeAnswer(reference.id, reference.name));
  }
}

std::string ReferenceCaseName(const ::testing::TestParamInfo<std::tuple<Command, ReferenceCase>>& info) {
  std::string text;
  for (const char* p = std::get<1>(info.param).text; *p != '\0'; ++p) {
    switch (*p) {
      case '-':
        text += "Hyphen";
        break;
      case ' ':
        text += "Blank";
        break;
      case '\t':
        text += "Tab";
        break;
      case '+':
        text += "Plus";
        break;
      default:
        text += *p;
    }
  }
  return std::string(std::get<0>(info.param).word) + "_" + (text.empty() ? "Empty" : text);
}

INSTANTIATE_TEST_SUITE_P(Table, RegionReferenceTest,
                         ::testing::Combine(::testing::ValuesIn(kCommands), ::testing::ValuesIn(kReferences)),
                         ReferenceCaseName);

// A stored id is read as a number truncated toward zero; one stored as text
// never answers, elements that are no nodes are passed over, and of two
// nodes with one id the first is found.
TEST_F(CatalogueFixture, StoredIdsAreTruncatedNumbers) {
  const std::string catalogue =
      R"({"regions":[1,"4",{"name":"NoId"},{"name":"Text","id":"4"},{"name":"A","id":12.7},{"name":"B","id":12.0},)"
      R"({"name":"C","id":-2.5},{"name":"D","id":4},{"name":"E","id":4},{"name":"R9","id":9},)"
      R"({"name":"F5","id":5,"sub":[{"name":"Sub1","id":1},"x",{"name":"Sub3","id":3.9}]}],"nextId":10})";
  struct Lookup {
    const char* reference;
    std::string answer;
  };
  const Lookup lookups[] = {
      {"12", NodeAnswer(12, "A")},          {"4", NodeAnswer(4, "D")},
      {"5-3", NodeAnswer(3, "Sub3")},       {"5-1", NodeAnswer(1, "Sub1")},
      {"1", ErrorAnswer("未能找到id！")},   {"5-2", ErrorAnswer("未能找到id！")},
      {"9-1", ErrorAnswer("未能找到id！")}, {"8-1", ErrorAnswer("未能找到parentId！")},
  };
  for (const Lookup& lookup : lookups) {
    SCOPED_TRACE(lookup.reference);
    WriteCatalogue(catalogue);
    EXPECT_EQ(RunSetFiles(SetFilesBody(lookup.reference, Json::array()))->Body(), lookup.answer);
  }
  // add finds its parent by the same rule: -2.5 is -2 (a region, so no
  // folder to add into), and no node is -3.
  WriteCatalogue(catalogue);
  EXPECT_EQ(RunAdd(AddBody(-2, {{"name", "N"}, {"dir", 0}}))->Body(), ErrorAnswer("parentId或者dir有误！"));
  EXPECT_EQ(RunAdd(AddBody(-3, {{"name", "N"}, {"dir", 0}}))->Body(), ErrorAnswer("未能找到parentId！"));
  EXPECT_EQ(CatalogueBytes(), catalogue);
}

}  // namespace

}  // namespace rfe

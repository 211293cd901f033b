// The level-limited parser: the documents it builds are the ones the
// library's plain parse builds, and the level limit holds at its boundary.
#include "platform/orvelfc/json_parse.h"

#include "platform/orvelfc/json.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace rfe {
namespace {

using ovjson::Document;

// An object of |levels| levels: the root holding arrays nested inside each other.
std::string NestedArrays(int levels) {
  if (levels == 1) return "{\"a\":1}";
  return "{\"a\":" + std::string(static_cast<size_t>(levels - 1), '[') + std::string(static_cast<size_t>(levels - 1), ']') +
         "}";
}

// An object of |levels| levels made of objects alone.
std::string NestedObjects(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "{\"k\":";
  text += "1";
  text += std::string(static_cast<size_t>(levels), '}');
  return text;
}

// An object of |count| members named m0, m1, ..., with |repeat| appended
// again at the end with the value "last".
std::string ManyMembers(int count, const std::string& repeat) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"" + repeat + "\":\"last\"}";
  return text;
}

TEST(JsonParse, BuildsWhatThePlainParseBuilds) {
  const std::vector<std::string> texts = {
      "{}",
      R"({"a":1,"b":[1,2.5,-3,true,false,null],"c":{"d":"\u4e2d\u6587","e":[]}})",
      R"({"z":1,"a":2,"m":3})",                 // order of the text, not of names
      R"({"a":1,"b":2,"a":3})",                  // a repeated name in a small object
      ManyMembers(40, "m3"),                     // ... and in a large one
      ManyMembers(40, "new"),                    // a large object without repeats
      R"({"x":[{"k":1},{"k":1,"k":2},{"a":{"b":{"c":[[],[{}]]}}}]})",
      "{\"s\":\"\xE4\xB8\xAD\",\"n\":18446744073709551615,\"f\":1e300}",
      NestedObjects(30),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Document built;
    ASSERT_TRUE(ovjson::ParseObject(text, ovjson::kRequestLevels, built));
    const Document plain = Document::parse(text);
    EXPECT_EQ(built.dump(), plain.dump());
    EXPECT_TRUE(ovjson::IsObjectText(text, ovjson::kRequestLevels));
  }
}

TEST(JsonParse, RepeatedNameKeepsFirstPlaceAndLastValue) {
  Document built;
  ASSERT_TRUE(ovjson::ParseObject(ManyMembers(40, "m3"), ovjson::kRequestLevels, built));
  ASSERT_EQ(built.size(), 40u);
  EXPECT_EQ(built.begin().key(), "m0");
  EXPECT_EQ(std::next(built.begin(), 3).key(), "m3");
  EXPECT_EQ(built["m3"], "last");
}

TEST(JsonParse, LevelLimitCountsTheRootAsOne) {
  for (const int limit : {ovjson::kRequestLevels, ovjson::kStoredLevels, 1, 2}) {
    for (const auto& make : {NestedArrays, NestedObjects}) {
      const std::string at = make(limit);
      const std::string over = make(limit + 1);
      SCOPED_TRACE(limit);
      Document doc;
      EXPECT_TRUE(ovjson::ParseObject(at, limit, doc));
      EXPECT_TRUE(ovjson::IsObjectText(at, limit));
      Document untouched = Document::object({{"kept", 1}});
      EXPECT_FALSE(ovjson::ParseObject(over, limit, untouched));
      EXPECT_EQ(untouched.dump(), R"({"kept":1})");
      EXPECT_FALSE(ovjson::IsObjectText(over, limit));
    }
  }
}

TEST(JsonParse, RefusesWhatIsNotOneObject) {
  const std::vector<std::string> texts = {
      "", "[]", "1", "\"s\"", "null", "{", "{} {}", "{}x", R"({"a":})", R"({"a" 1})",
      "{\"a\":\"\xFF\"}",          // not UTF-8
      "{\"a\":\"\xC0\xAF\"}",      // an overlong form
      "{\"a\":\"\xED\xA0\x80\"}",  // a surrogate
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Document doc;
    EXPECT_FALSE(ovjson::ParseObject(text, ovjson::kRequestLevels, doc));
    EXPECT_FALSE(ovjson::IsObjectText(text, ovjson::kRequestLevels));
  }
}

// Members added beside a large one keep every member's value and order,
// however often the object's storage grows.
TEST(JsonParse, AppendedMembersKeepTheOthers) {
  Document object = Document::object();
  auto& members = object.get_ref<Document::object_t&>();
  ovjson::AppendMember(members, "big") = Document::array({1, 2, 3});
  for (int i = 0; i < 100; ++i) ovjson::AppendMember(members, "m" + std::to_string(i)) = i;
  ASSERT_EQ(object.size(), 101u);
  EXPECT_EQ(object.begin().key(), "big");
  EXPECT_EQ(object["big"], Document::array({1, 2, 3}));
  EXPECT_EQ(std::next(object.begin(), 100).key(), "m99");
  EXPECT_EQ(object["m57"], 57);
}

TEST(JsonParse, MovedObjectGoesWhereAskedAndTheSourceIsLeftEmpty) {
  CMyJsonObj array_holder;
  ASSERT_TRUE(array_holder.LoadUtf8(R"({"a":[1,2]})"));
  CMyJsonValue array;
  ASSERT_TRUE(array_holder.Value("a", array));
  CMyJsonObj moved;
  ASSERT_TRUE(moved.LoadUtf8(R"({"name":"n","v":[[{}]]})"));
  EXPECT_TRUE(array.MoveToArr(moved, 1));
  CMyJsonObj last;
  ASSERT_TRUE(last.LoadUtf8(R"({"z":0})"));
  EXPECT_TRUE(array.MoveToArr(last, -1));
  EXPECT_EQ(array_holder.DumpUtf8(), R"({"a":[1,{"name":"n","v":[[{}]]},2,{"z":0}]})");
  EXPECT_EQ(moved.DumpUtf8(), "{}");
  CMyJsonValue number(5);
  CMyJsonObj kept;
  ASSERT_TRUE(kept.LoadUtf8(R"({"k":1})"));
  EXPECT_FALSE(number.MoveToArr(kept, -1));
  EXPECT_EQ(kept.DumpUtf8(), R"({"k":1})");
}

}  // namespace
}  // namespace rfe

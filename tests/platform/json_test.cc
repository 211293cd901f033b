// The JSON classes as the plug-in uses them: code page text in and out,
// UTF-8 inside and on the wire, members in order.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/orvelfc/json.h"
#include "tests/support/answer_checks.h"
#include "tests/support/code_page.h"

namespace rfe {

namespace {

// The buffer that CreateUTF8Json returns lives until the end of the return statement, so its bytes
// are copied into the string before it is freed. The copy stops at the first NUL.
std::string Utf8Of(const CMyJsonObj& object) { return object.CreateUTF8Json(true).get(); }

TEST(JsonObj, LoadTakesObjectsOnly) {
  struct Case {
    std::string text;
    bool loaded;
  };
  const Case cases[] = {
      {"{}", true},       {R"({"a":1})", true},  {" { \"a\" : [1, {\"b\":null}] } ", true},
      {"[1]", false},     {"1", false},          {"\"s\"", false},
      {"null", false},    {"", false},           {"{", false},
      {R"({"a":1,})", false}, {"{} x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CMyJsonObj object;
    // A member put in before the load makes a cleared object distinguishable from an untouched
    // one: after a refused text "{}" is expected, not {"old":1}.
    object.AddItem("old", 1);
    EXPECT_EQ(object.Load(c.text.c_str()), c.loaded);
    if (!c.loaded) {
      EXPECT_EQ(Utf8Of(object), "{}") << "a failed load leaves the object empty";
    }
  }
}

TEST(JsonObj, CodePageTextInUtf8Out) {
  // The Korean letters and the emoji can only pass through a code page that covers all of Unicode,
  // so the round trip is skipped elsewhere.
  RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE();
  CMyJsonObj object;
  ASSERT_TRUE(object.Load(Cp(R"({"名称":"区域 한국 😀","n":1})").c_str()));
  EXPECT_EQ(Utf8Of(object), R"({"名称":"区域 한국 😀","n":1})");
  CMyJsonValue value;
  // The lookup name and the string that comes back are both code page text, although the line
  // above reads the same member as UTF-8.
  ASSERT_TRUE(object.Value(Cp("名称").c_str(), value));
  ASSERT_TRUE(value.IsStr());
  EXPECT_EQ(value.ValueStr().str(), Cp("区域 한국 😀"));
}

TEST(JsonObj, InvalidCodePageBytesBecomeReplacementCharacters) {
  CMyJsonObj object;
  // 81 is a lead byte with no trail byte after it, and FF in the next line starts no character.
  // The first tests a value, the second a member name.
  EXPECT_NO_THROW(object.AddItem("bad", "a\x81"));
  EXPECT_NO_THROW(object.AddItem("x\xFF", 1));
  std::string text;
  EXPECT_NO_THROW(text = Utf8Of(object));
  // EF BF BD is U+FFFD in UTF-8. One occurrence is enough here, so the check does not tell whether
  // the name or the value supplied it.
  EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(JsonObj, MembersKeepTheirOrder) {
  CMyJsonObj object;
  object.AddItem("z", 1);
  object.AddItem("a", "t");
  // A null pointer with a count of zero makes an empty array, which appears as [] below, not as
  // null.
  object.AddItem("m", nullptr, 0);
  auto inner = std::make_unique<CMyJsonObj>();
  inner->AddItem("ErrorCode", 1);
  inner->AddItem("DisplayText", "x");
  // The nested object is handed over with the move, so inner is not touched again.
  object.AddItem("o", std::move(inner));
  // Sorting by name would put "a" before "z" and "DisplayText" before "ErrorCode", so this text
  // holds only if insertion order is kept on both levels.
  EXPECT_EQ(Utf8Of(object), R"({"z":1,"a":"t","m":[],"o":{"ErrorCode":1,"DisplayText":"x"}})");
  EXPECT_EQ(object.ValueCount(), 4);
}

TEST(JsonObj, ItemWalksTheMembersByPosition) {
  CMyJsonObj object;
  ASSERT_TRUE(object.Load(Cp(R"({"z":1,"名称":"区域","m":[]})").c_str()));
  ASSERT_EQ(object.ValueCount(), 3);
  struct Case {
    int index;
    std::string key;
  };
  const Case cases[] = {{0, "z"}, {1, Cp("名称")}, {2, "m"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    COVString key;
    CMyJsonValue value;
    bool found = false;
    EXPECT_NO_THROW(found = object.Item(c.index, key, value));
    // The assertion ends the test when an item is not found, so the key is compared only after
    // Item has filled it.
    ASSERT_TRUE(found);
    EXPECT_EQ(key.str(), c.key);
  }
  COVString key;
  CMyJsonValue value;
  ASSERT_NO_THROW(object.Item(1, key, value));
  EXPECT_EQ(value.ValueStr().str(), Cp("区域"));
  // With three members the valid positions are 0 to 2. Both 3, the first past the end, and -1
  // return false instead of failing harder.
  EXPECT_FALSE(object.Item(3, key, value));
  EXPECT_FALSE(object.Item(-1, key, value));
}

TEST(JsonObj, ValueAndValueEx) {
  CMyJsonObj object;
  ASSERT_TRUE(object.Load(R"({"depots":{"publish":"pub","n":2},"top":"t"})"));
  CMyJsonValue value;
  EXPECT_FALSE(object.Value("missing", value));
  // The doubled backslash is one character in the path: the lookup enters "depots" and then takes
  // its member "publish". A path without a backslash, such as "top", names a direct member.
  ASSERT_TRUE(object.ValueEx("depots\\publish", value, false));
  EXPECT_EQ(value.ValueStr().str(), "pub");
  ASSERT_TRUE(object.ValueEx("top", value, false));
  EXPECT_EQ(value.ValueStr().str(), "t");
  EXPECT_FALSE(object.ValueEx("depots\\missing", value, false));
  // "top" holds a string, so there is no level below it to search and the lookup fails. In the
  // next line the forward slash does not separate levels, so nothing is found either.
  EXPECT_FALSE(object.ValueEx("top\\publish", value, false));
  EXPECT_FALSE(object.ValueEx("depots/publish", value, false));
}

TEST(JsonObj, SetItemReplacesInPlaceOrAdds) {
  CMyJsonObj object;
  object.AddItem("a", 1);
  object.AddItem("b", 2);
  // "a" exists and keeps its place in front of "b" with the new value, while "c" is absent and
  // goes to the end. The call for "d" shows that an absent name is added with a false last
  // argument as well.
  EXPECT_TRUE(object.SetItem("a", std::make_unique<CMyJsonValue>(9), true, true));
  EXPECT_TRUE(object.SetItem("c", std::make_unique<CMyJsonValue>(3), true, true));
  EXPECT_EQ(Utf8Of(object), R"({"a":9,"b":2,"c":3})");
  EXPECT_TRUE(object.SetItem("d", std::make_unique<CMyJsonValue>(4), true, false));
  EXPECT_EQ(Utf8Of(object), R"({"a":9,"b":2,"c":3,"d":4})");
}

TEST(JsonObj, AddItemOfAnExistingNameKeepsOneMember) {
  CMyJsonObj object;
  ASSERT_TRUE(object.Load(R"({"ProjPath":"old","n":1})"));
  object.AddItem("ProjPath", "new");
  const nlohmann::json parsed = nlohmann::json::parse(Utf8Of(object));
  // Looking the member up by name in the reparsed text keeps this check independent of where the
  // member stands.
  EXPECT_EQ(parsed["ProjPath"], "new");
}

TEST(JsonObj, CreateUtf8JsonIsNulTerminatedCompactText) {
  CMyJsonObj object;
  ASSERT_TRUE(object.Load("{ \"a\" : [ 1 , 2.5 , true , null ] , \"s\" : \"\\u00e9\\n\" }"));
  const std::unique_ptr<char[]> text = object.CreateUTF8Json(true);
  EXPECT_STREQ(text.get(), "{\"a\":[1,2.5,true,null],\"s\":\"\xC3\xA9\\n\"}");
}

TEST(JsonObj, DeepNestingIsRefusedNotFollowed) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  CMyJsonObj object;
  // The root and 100000 arrays make 100001 levels, on which a parser that recurses for each level
  // could exhaust the stack. The accepted text below has 101 levels, so the limit lies between the
  // two.
  EXPECT_FALSE(object.Load(("{\"a\":" + deep + "}").c_str()));
  const std::string fine = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(object.Load(fine.c_str()));
}

TEST(JsonValue, KindsAndValues) {
  CMyJsonObj object;
  ASSERT_TRUE(object.Load(R"({"s":"t","n":3.9,"neg":-2.5,"a":[{"id":1},2],"o":{"k":"v"},"z":null})"));
  CMyJsonValue s, n, neg, a, o, z;
  ASSERT_TRUE(object.Value("s", s) && object.Value("n", n) && object.Value("neg", neg) && object.Value("a", a) &&
              object.Value("o", o) && object.Value("z", z));
  EXPECT_TRUE(s.IsStr());
  EXPECT_FALSE(s.IsNumber());
  EXPECT_TRUE(n.IsNumber());
  EXPECT_DOUBLE_EQ(n.ValueNumber(), 3.9);
  EXPECT_DOUBLE_EQ(neg.ValueNumber(), -2.5);
  EXPECT_TRUE(a.IsArr());
  EXPECT_EQ(a.ValueArrLength(), 2);
  // Asking a value for a kind it does not have gives a neutral result: length 0, number 0.0 or an
  // empty string.
  EXPECT_EQ(s.ValueArrLength(), 0);
  EXPECT_EQ(s.ValueNumber(), 0.0);
  EXPECT_EQ(n.ValueStr().str(), "");
  // A null member is still found by Value above, yet it is neither string, number nor array.
  EXPECT_FALSE(z.IsStr() || z.IsNumber() || z.IsArr());

  CMyJsonValue first;
  ASSERT_TRUE(a.ValueArrItem(0, first));
  CMyJsonObj node;
  ASSERT_TRUE(first.ValueObj(node));
  CMyJsonValue id;
  ASSERT_TRUE(node.Value("id", id));
  EXPECT_EQ(id.ValueNumber(), 1.0);
  EXPECT_FALSE(a.ValueArrItem(2, first));
  EXPECT_FALSE(a.ValueArrItem(-1, first));
  CMyJsonObj not_object;
  EXPECT_FALSE(s.ValueObj(not_object));
  CMyJsonObj inner;
  ASSERT_TRUE(o.ValueObj(inner));
  CMyJsonValue v;
  ASSERT_TRUE(inner.Value("k", v));
  EXPECT_EQ(v.ValueStr().str(), "v");
}

TEST(JsonValue, ArraysCopyOnAddAndRemoveByIndex) {
  CMyJsonObj object;
  ASSERT_TRUE(object.Load(R"({"regions":[]})"));
  CMyJsonValue regions;
  ASSERT_TRUE(object.Value("regions", regions));
  CMyJsonObj node;
  node.AddItem("id", 1);
  // Adding through regions changes object itself, as its text shows below. Index -1 appends.
  ASSERT_TRUE(regions.AddToArr(node, -1));
  node.AddItem("id", 2);  // the array holds a copy
  ASSERT_TRUE(regions.AddToArr(node, -1));
  EXPECT_EQ(Utf8Of(object), R"({"regions":[{"id":1},{"id":2}]})");
  // Removing index 0 leaves the node with id 2 as the sole element, and the refused index 5
  // changes nothing.
  EXPECT_TRUE(regions.RemoveFromArr(0, true));
  EXPECT_FALSE(regions.RemoveFromArr(5, true));
  EXPECT_EQ(Utf8Of(object), R"({"regions":[{"id":2}]})");
  CMyJsonValue not_array(5);
  EXPECT_FALSE(not_array.AddToArr(node, -1));
}

TEST(JsonValue, CloneIsDeepAndConstructorsMakeValues) {
  CMyJsonObj object;
  ASSERT_TRUE(object.Load(R"({"files":[{"a":1}]})"));
  CMyJsonValue files;
  ASSERT_TRUE(object.Value("files", files));
  std::unique_ptr<CMyJsonValue> copy = files.Clone();
  CMyJsonObj extra;
  extra.AddItem("b", 2);
  files.AddToArr(extra, -1);
  // The element added to files after the clone does not reach the copy: 1 element against 2.
  EXPECT_EQ(copy->ValueArrLength(), 1);
  EXPECT_EQ(files.ValueArrLength(), 2);

  CMyJsonValue seven(7);
  EXPECT_TRUE(seven.IsNumber());
  EXPECT_EQ(seven.ValueNumber(), 7.0);
  CMyJsonValue empty(nullptr, 0);
  EXPECT_TRUE(empty.IsArr());
  EXPECT_EQ(empty.ValueArrLength(), 0);
  // The same local value is passed twice and gives two elements. The array holds plain pointers,
  // and seven remains owned by this test.
  const CMyJsonValue* parts[] = {&seven, &seven};
  CMyJsonValue pair(parts, 2);
  EXPECT_EQ(pair.ValueArrLength(), 2);
}

}  // namespace

}  // namespace rfe

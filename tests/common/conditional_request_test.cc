// Entity tags and the condition headers: the lists of If-Match and
// If-None-Match, and server variables read with ISAPI's buffer rules.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/entity_tag.h"
#include "common/request_conditions.h"
#include "tests/support/answer_checks.h"

namespace rfe {
namespace {

// The expected tag comes from ExpectedTag, outside EntityTagOf, so the two must agree on an empty
// body, the empty catalogue and a long one.
TEST(EntityTag, IsTheQuotedXxh3Of128BitsOfTheBody) {
  for (const std::string& body : {std::string(), std::string(kEmptyCatalogue), std::string(100000, 'x')}) {
    EXPECT_EQ(EntityTagOf(body), ExpectedTag(body));
  }
  // 128 bits are 32 hex digits, and the two quotes belong to the tag: 34 characters, even for an
  // empty body.
  EXPECT_EQ(EntityTagOf("").size(), 34u);
  EXPECT_NE(EntityTagOf("a"), EntityTagOf("b"));
}

TEST(TagList, MatchesFormsOfTheCurrentTag) {
  const std::string tag = "\"0123456789abcdef0123456789abcdef\"";
  // The digits without their quotes, so that the rows can put a suffix such as -gz inside the
  // quotes, where it is part of the tag.
  const std::string hex = tag.substr(1, 32);
  constexpr auto kStrong = TagComparison::kStrong;
  constexpr auto kWeak = TagComparison::kWeak;
  constexpr auto kMatch = TagListMatch::kMatch;
  constexpr auto kNo = TagListMatch::kNoMatch;
  constexpr auto kBad = TagListMatch::kMalformed;
  struct Case {
    std::string list;
    TagComparison comparison;
    TagListMatch expected;
  };
  // One known suffix (-gz, -br, or either with a 9) still names the current tag; an unknown or a
  // second one makes it a different, well-formed tag. Empty list elements are skipped, but a list
  // of nothing else is malformed, as is "*" beside a tag. In "a"b" the tag ends at the second
  // quote, and b follows without a comma. A space inside the quotes is malformed, while the byte
  // E9 is allowed there and merely fails to match.
  const Case cases[] = {
      {tag, kStrong, kMatch},
      {"W/" + tag, kStrong, kNo},
      {"W/" + tag, kWeak, kMatch},
      {"\"" + hex + "-gz\"", kStrong, kMatch},
      {"\"" + hex + "-br\"", kStrong, kMatch},
      {"W/\"" + hex + "-br\"", kWeak, kMatch},
      {"\"" + hex + "-zz\"", kWeak, kNo},
      {"\"" + hex + "-gz-gz\"", kWeak, kNo},
      {"\"" + hex + "-gz9\"", kStrong, kMatch},  // the strong forms
      {"W/\"" + hex + "-br9\"", kWeak, kMatch},
      {"\"" + hex + "-gz-gz9\"", kWeak, kNo},
      {"\"" + hex + "-gz9-br\"", kWeak, kNo},
      {"\"x\",\t" + tag + " ,", kStrong, kMatch},
      {", ," + tag, kStrong, kMatch},
      {"\"x\", \"y\"", kStrong, kNo},
      {"\"\"", kStrong, kNo},
      {" * ", kStrong, kMatch},
      {"*, " + tag, kStrong, kBad},
      {"", kStrong, kBad},
      {" , ", kWeak, kBad},
      {hex, kStrong, kBad},
      {tag + " " + tag, kStrong, kBad},
      {"\"a\"b\"", kStrong, kBad},
      {"W/ " + tag, kWeak, kBad},
      {"\"unterminated", kWeak, kBad},
      {"\"with space\"", kWeak, kBad},
      {"\"obs-text \xE9\"", kWeak, kBad},
      {"\"obs-text\xE9\"", kWeak, kNo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(MatchTagList(c.list, tag, true, c.comparison), c.expected);
  }
  // "*" names an existing entity alone; no tag names a missing one.
  EXPECT_EQ(MatchTagList("*", "", false, kStrong), kNo);
  // The current tag is empty here, so a well-formed list finds nothing to match and gives
  // kNoMatch, not kMalformed.
  EXPECT_EQ(MatchTagList(tag, "", false, kWeak), kNo);
}

TEST(ServerVariable, IsReadWithABufferOfTheSizeTheHostNames) {
  struct Case {
    std::size_t length;
    std::size_t max_bytes;
    VariableRead expected;
  };
  // The limit counts the value's own bytes and is inclusive: 8192 of 8192 is read, 8193 is too
  // long. An empty value is kRead, which keeps it apart from a variable that is absent.
  const Case cases[] = {
      {0, 10, VariableRead::kRead},       {255, 300, VariableRead::kRead},  {256, 300, VariableRead::kRead},
      {5000, 8192, VariableRead::kRead},  {8192, 8192, VariableRead::kRead}, {8193, 8192, VariableRead::kTooLong},
      {200, 100, VariableRead::kTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    TestRequest request("/x");
    const std::string value(c.length, 'v');
    request.OfferServerVariables({{"NAME", value}});
    // Starts with other text so that the row of length 0 proves the output is replaced: a read
    // that left it alone would still hold "stale".
    std::string read = "stale";
    EXPECT_EQ(ReadServerVariable(request.block(), "NAME", c.max_bytes, read), c.expected);
    // What the output holds after kTooLong is not checked, so callers should go by the result
    // alone.
    if (c.expected == VariableRead::kRead) {
      EXPECT_EQ(read, value);
    }
    // The first buffer, then at most one of the size named.
    EXPECT_LE(request.ServerVariableCalls(), 2);
  }
  TestRequest unknown("/x");
  unknown.OfferServerVariables({});
  std::string read;
  EXPECT_EQ(ReadServerVariable(unknown.block(), "NAME", 10, read), VariableRead::kAbsent);
  TestRequest without("/x");
  without.WithdrawServerVariables();
  EXPECT_EQ(ReadServerVariable(without.block(), "NAME", 10, read), VariableRead::kAbsent);
}

// Only "1" offers conditional requests; the headers are read only then.
TEST(RequestConditions, AreReadOnlyFromAHostThatOffersThem) {
  struct Case {
    const char* conditional;
    bool offered;
  };
  // The value is compared whole, with no trimming: "1 " does not count as "1".
  const Case cases[] = {{"1", true}, {"0", false}, {"", false}, {"1 ", false}, {"true", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conditional);
    TestRequest request("/x");
    // If-Match is sent in every row, so its absence from the result can only come from the value
    // of ORVEL_CONDITIONAL.
    request.OfferServerVariables({{"ORVEL_CONDITIONAL", c.conditional}, {"HTTP_IF_MATCH", "\"a\""}});
    const RequestConditions conditions = ReadRequestConditions(request.block());
    EXPECT_EQ(conditions.offered, c.offered);
    EXPECT_EQ(conditions.if_match.Present(), c.offered);
    EXPECT_FALSE(conditions.if_none_match.Present());
  }
  TestRequest long_header("/x");
  // One byte over the limit is enough to set too_long.
  long_header.OfferConditionalRequests({{"HTTP_IF_MATCH", std::string(kMaxConditionBytes + 1, ' ')}});
  const RequestConditions conditions = ReadRequestConditions(long_header.block());
  EXPECT_TRUE(conditions.if_match.too_long);
  // A header too long to read still counts as present; otherwise a change sent with such an
  // If-Match would look like one sent without a condition.
  EXPECT_TRUE(conditions.if_match.Present());
}

// RFC 9110's evaluation: If-Match first, then If-None-Match, which a read
// answers with 304 and a change with 412; "*" names a catalogue whose file
// exists; a tag matches only as issued.
TEST(RequestConditions, AreEvaluatedInOrderAgainstTheCurrentTagAndTheFilesExistence) {
  constexpr char kTag[] = "\"0123456789abcdef0123456789abcdef\"";
  constexpr char kGz[] = "\"0123456789abcdef0123456789abcdef-gz\"";
  constexpr char kOther[] = "\"ffffffffffffffffffffffffffffffff\"";
  constexpr auto kGo = ConditionResult::kProceed, k304 = ConditionResult::kNotModified,
                 k412 = ConditionResult::kPreconditionFailed;
  struct Case {
    // nullopt means the header was not sent, which differs from a value that is no list: the first
    // sets no condition, the second fails If-Match.
    std::optional<std::string> if_match, if_none_match;
    bool exists;
    ConditionResult read, change;
  };
  // With kOther and kTag, a read gets 412 although If-None-Match alone would give 304, since the
  // failed If-Match ends the evaluation. With kTag in both, If-Match holds and If-None-Match then
  // decides: 304 for a read, 412 for a change. Without a file "*" matches nothing, yet a tag is
  // still compared with the current one.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, kGo, kGo},
      {"*", std::nullopt, true, kGo, kGo},
      {"*", std::nullopt, false, k412, k412},  // no file: nothing for "*" to name
      {kTag, std::nullopt, true, kGo, kGo},
      {kGz, std::nullopt, true, kGo, kGo},
      {kOther, std::nullopt, true, k412, k412},
      {"W/" + std::string(kTag), std::nullopt, true, k412, k412},  // If-Match compares strongly
      {"\"0123456789abcdef0123456789abcdef-gz-gz\"", std::nullopt, true, k412, k412},
      {"\"0123456789abcdef0123456789abcdef-br-gz\"", std::nullopt, true, k412, k412},
      {"not a list", std::nullopt, true, k412, k412},
      {std::nullopt, "*", true, k304, k412},
      {std::nullopt, "*", false, kGo, kGo},  // "only into a new catalogue"
      {std::nullopt, kTag, true, k304, k412},
      {std::nullopt, "W/" + std::string(kGz), true, k304, k412},
      {std::nullopt, kTag, false, k304, k412},  // the tag of the empty catalogue answered for no file
      {std::nullopt, kOther, true, kGo, kGo},
      {std::nullopt, "\"0123456789abcdef0123456789abcdef-gz-gz\"", true, kGo, kGo},
      {std::nullopt, "not a list", true, kGo, kGo},  // ignored
      {kOther, kTag, true, k412, k412},              // If-Match decides first
      {kTag, kOther, true, kGo, kGo},
      {kTag, kTag, true, k304, k412},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.if_match.value_or("-") << " / " << c.if_none_match.value_or("-") << " / "
                                    << (c.exists ? "file" : "no file"));
    RequestConditions conditions;
    conditions.offered = true;
    conditions.if_match.value = c.if_match;
    conditions.if_none_match.value = c.if_none_match;
    // The last argument tells a read (true) from a change (false); the two outcomes differ only
    // where If-None-Match matches.
    EXPECT_EQ(EvaluateConditions(conditions, kTag, c.exists, true), c.read);
    EXPECT_EQ(EvaluateConditions(conditions, kTag, c.exists, false), c.change);
    // The same headers stay set, so even rows that gave 412 must now proceed: the offered flag is
    // tested before either header.
    conditions.offered = false;
    EXPECT_EQ(EvaluateConditions(conditions, kTag, c.exists, true), kGo) << "a host that does not ask";
  }
  // A value too long to read: If-Match never holds, If-None-Match is ignored.
  RequestConditions too_long;
  too_long.offered = true;
  too_long.if_match.too_long = true;
  EXPECT_EQ(EvaluateConditions(too_long, kTag, true, true), k412);
  // Cleared so that the next check rests on If-None-Match alone; a too long If-Match would give
  // 412 first.
  too_long.if_match.too_long = false;
  too_long.if_none_match.too_long = true;
  // Evaluated as a change, where a matching If-None-Match would give 412, so kProceed shows that
  // the header was passed over.
  EXPECT_EQ(EvaluateConditions(too_long, kTag, true, false), kGo);
}

}  // namespace
}  // namespace rfe

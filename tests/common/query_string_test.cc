// Query strings: pairs split in place, a fixed capacity, exact-name lookup.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/query_string.h"

namespace rfe {

namespace {

struct Lookup {
  const char* name;
  const char* value;
};

struct Case {
  const char* query;
  int capacity;
  int result;
  std::vector<Lookup> lookups;  // checked when the parse succeeds
};

TEST(QueryString, ParseAndLookUp) {
  const Case cases[] = {
      {"prjCode=P1&depot=D1", 2, 2, {{"prjCode", "P1"}, {"depot", "D1"}}},
      {"depot=D1&prjCode=P1", 2, 2, {{"prjCode", "P1"}, {"depot", "D1"}}},
      // Separators beyond the capacity stay inside the last value.
      {"prjCode=P1&depot=D1&x=1", 2, 2, {{"prjCode", "P1"}, {"depot", "D1&x=1"}, {"x", ""}}},
      {"prjCode=P1&depot=D1&x=1", 3, 3, {{"depot", "D1"}, {"x", "1"}}},
      {"prjCode=P1", 2, 1, {{"prjCode", "P1"}, {"depot", ""}}},
      {"prjCode=", 2, 1, {{"prjCode", ""}}},
      {"=x", 2, 1, {{"", "x"}}},
      {"PRJCODE=P1", 2, 1, {{"prjCode", ""}, {"PRJCODE", "P1"}, {"prjcode", ""}}},
      {"a=b=c", 2, 1, {{"a", "b=c"}, {"b", ""}}},
      {"a=1&a=2", 2, 2, {{"a", "1"}}},  // the first entry of that name
      {"a=1&b=", 2, 2, {{"a", "1"}, {"b", ""}}},
      {"a==&b=%20", 2, 2, {{"a", "="}, {"b", "%20"}}},  // escapes stay
      {"a=1", 1, 1, {{"a", "1"}}},
      {"a=1&b=2", 1, 1, {{"a", "1&b=2"}}},
      {"prjCode=P1&depot=D1&id=3", 3, 3, {{"prjCode", "P1"}, {"depot", "D1"}, {"id", "3"}}},
      {"a=1&", 3, -1, {}},  // room for the empty last pair, which has no "="
      {"a=1&", 1, 1, {{"a", "1&"}}},
      {"", 2, -1, {}},
      {"prjCode", 2, -1, {}},
      {"prjCode=P1&", 2, -1, {}},
      {"&prjCode=P1", 2, -1, {}},
      {"a=1&b", 2, -1, {}},  // a bad pair fails the whole parse
      {"a=1&b=2&c", 3, -1, {}},
      {"a=1&b=2&c", 2, 2, {{"b", "2&c"}}},
      {"&", 2, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " capacity " + std::to_string(c.capacity));
    std::string query = c.query;
    std::vector<QueryPair> table(static_cast<size_t>(c.capacity));
    const int result = ParseQueryString(query.data(), '&', table.data(), c.capacity);
    EXPECT_EQ(result, c.result);
    if (result < 0) continue;
    for (const Lookup& lookup : c.lookups) {
      EXPECT_EQ(GetQueryValue(table.data(), c.capacity, lookup.name).str(), lookup.value) << lookup.name;
    }
  }
}

TEST(QueryString, NullQueryFails) {
  QueryPair table[2];
  EXPECT_EQ(ParseQueryString(nullptr, '&', table, 2), -1);
  EXPECT_EQ(GetQueryValue(table, 2, "prjCode").str(), "");
}

TEST(QueryString, SplitsInPlace) {
  char query[] = "a=1&b=2&c=3";
  QueryPair table[2];
  ASSERT_EQ(ParseQueryString(query, '&', table, 2), 2);
  // The first separator and the "=" of each pair are overwritten; the
  // separator inside the last value is not.
  EXPECT_EQ(std::string(query, sizeof(query) - 1), std::string("a\0" "1\0" "b\0" "2&c=3", 11));
  EXPECT_EQ(table[0].name_start, query);
  EXPECT_EQ(table[0].value_start, query + 2);
  EXPECT_EQ(table[1].name_start, query + 4);
  EXPECT_EQ(table[1].value_start, query + 6);
}

TEST(QueryString, LookupWalksEveryEntryOfTheCapacity) {
  // The parse fills one entry; the second keeps its empty texts and answers
  // to the empty name.
  char query[] = "x=1";
  QueryPair table[2];
  table[1].value = "unset";
  ASSERT_EQ(ParseQueryString(query, '&', table, 2), 1);
  EXPECT_EQ(GetQueryValue(table, 2, "").str(), "unset");
  EXPECT_EQ(GetQueryValue(table, 1, "").str(), "");
}

TEST(QueryString, IllFormedValuesAreLeftEmpty) {
  const struct {
    const char* query;
    int capacity;
    const char* kept;
  } cases[] = {
      {"prjCode=P1&depot=D1", 2, "prjCode=P1&depot=D1"},
      {"prjCode=\xE9\xA1\xB9&depot=D1", 2, "prjCode=\xE9\xA1\xB9&depot=D1"},  // "项"
      {"prjCode=\xEF\xBF\xBD&depot=D1", 2, "prjCode=\xEF\xBF\xBD&depot=D1"},  // U+FFFD is text
      {"prjCode=P\xFF&depot=D1", 2, "prjCode=&depot=D1"},
      {"prjCode=P1&depot=\xFE", 2, "prjCode=P1&depot="},
      {"prjCode=\xC0\xAF&depot=\xED\xA0\x80", 2, "prjCode=&depot="},  // overlong, surrogate
      {"prjCode=\xF4\x90\x80\x80&depot=D1&id=3", 3, "prjCode=&depot=D1&id=3"},
      {"prjCode=\xE6\xBC&id=1-2", 2, "prjCode=&id=1-2"},  // cut short
      // Cut as the handler cuts: beyond the capacity the rest is one value.
      {"prjCode=P1&depot=D1&x=\xFF", 2, "prjCode=P1&depot="},
      {"prjCode=P1&depot=D1&x=\xFF", 3, "prjCode=P1&depot=D1&x="},
      {"a=\xFF=b", 1, "a="},
      // A name of no UTF-8 names no pair that is asked for; it stays.
      {"\xFF=1&depot=D1", 2, "\xFF=1&depot=D1"},
      // A query that does not split fails the handler's parse as it is.
      {"prjCode\xFF&depot=D1", 2, "prjCode\xFF&depot=D1"},
      {"prjCode=\xFF&", 2, "prjCode=\xFF&"},
      // A handler that reads no query gets it as it is.
      {"prjCode=\xFF", 0, "prjCode=\xFF"},
      {"", 2, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EmptyIllFormedValues(c.query, c.capacity), c.kept) << c.query << " / " << c.capacity;
  }
  EXPECT_EQ(EmptyIllFormedValues(nullptr, 2), "");
}

}  // namespace

}  // namespace rfe

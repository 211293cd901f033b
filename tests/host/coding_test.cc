// The compression filter's parts without a network: Accept-Encoding,
// compressible types, the encoders (decoded again by zlib and the brotli
// decoder), entity-tag lists, the cache of encoded forms and HTTP dates.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/http/content_coding.h"
#include "host/http/content_tag.h"
#include "host/http/encoded_cache.h"
#include "host/http/entity_tags.h"
#include "host/http/http_date.h"
#include "tests/support/decoders.h"

namespace orvel {
namespace {

using testdecode::Gunzip;
using testdecode::Unbrotli;

// The highest weight wins and gzip beats br on a tie. Identity competes when the field names it:
// in "gzip;q=0.5, identity" it has weight 1 against 0.5, while "gzip;q=0.001" alone still gives
// gzip.
TEST(ContentCodingTest, AcceptEncodingChoosesByWeight) {
  struct Case {
    const char* field;  // null: no Accept-Encoding
    ContentCoding expected;
  } cases[] = {
      {nullptr, ContentCoding::kIdentity},
      {"", ContentCoding::kIdentity},
      {"gzip", ContentCoding::kGzip},
      {"GZIP", ContentCoding::kGzip},
      {"x-gzip", ContentCoding::kGzip},
      {"br", ContentCoding::kBrotli},
      {"gzip, deflate, br", ContentCoding::kGzip},  // the same weight: gzip
      {"gzip;q=0.8, br", ContentCoding::kBrotli},    // the client prefers br
      {"br;q=0.9, gzip;q=0.8", ContentCoding::kBrotli},
      {"gzip;q=0, br;q=0", ContentCoding::kIdentity},
      {"gzip;q=0", ContentCoding::kIdentity},
      {"gzip;Q=0.000", ContentCoding::kIdentity},
      {"gzip;q=0.001", ContentCoding::kGzip},
      {"deflate, compress", ContentCoding::kIdentity},
      {"*", ContentCoding::kGzip},
      {"*;q=0", ContentCoding::kIdentity},        // nothing acceptable: identity
      {"br;q=0, *", ContentCoding::kGzip},        // "*" gives what the field does not name
      {"gzip;q=0, *", ContentCoding::kBrotli},
      {"identity", ContentCoding::kIdentity},
      {"gzip;q=0.5, identity", ContentCoding::kIdentity},  // identity preferred
      {"gzip, identity", ContentCoding::kGzip},            // a tie goes to the coding
      {"gzip;q=0.5, identity;q=0", ContentCoding::kGzip},
      {"identity;q=0", ContentCoding::kIdentity},          // nothing acceptable: identity
      {"gzip;q=2", ContentCoding::kIdentity},              // a malformed weight refuses
      {"gzip;q=0.5.1", ContentCoding::kIdentity},
      {"gzip;q=1.0001", ContentCoding::kIdentity},
      {"gzip;q=0, gzip;q=1", ContentCoding::kGzip},        // named twice: the higher weight
      {" gzip ; q=0.5 ,br;q=0.4", ContentCoding::kGzip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field ? c.field : "(none)");
    // A null pointer stands for a request without the field, so it must stay apart from an empty
    // string; building a std::string from null would be undefined, hence the test before it.
    const std::string field = c.field ? c.field : "";
    EXPECT_EQ(ChooseCoding(c.field ? &field : nullptr), c.expected);
  }
}

// The type is compared whole, without regard to case and with its parameters cut off, so
// "application/jsonx" does not pass as JSON. Being text is not enough either: "text/plain" is
// refused.
TEST(ContentCodingTest, CompressibleTypesAreTheTextsOfThePage) {
  struct Case {
    const char* type;
    bool compressible;
  } cases[] = {
      {"application/json;charset=UTF-8", true}, {"application/json", true},
      {"text/html; charset=utf-8", true},       {"TEXT/HTML", true},
      {"text/javascript; charset=utf-8", true}, {"application/javascript", true},
      {"text/css", true},                       {"image/svg+xml", true},
      {"image/png", false},                     {"text/plain", false},
      {"application/octet-stream", false},      {"application/jsonx", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(IsCompressibleType(c.type), c.compressible);
  }
}

TEST(ContentCodingTest, EncodedFormsDecodeToTheTextAndAreTheSameEveryTime) {
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += "{\"name\":\"Region " + std::to_string(i) + "\",\"files\":[]},";
  for (const std::string& input : {text, std::string("x"), std::string()}) {
    const std::string gzip = Encode(ContentCoding::kGzip, input);
    EXPECT_EQ(Gunzip(gzip), input);
    EXPECT_EQ(Encode(ContentCoding::kGzip, input), gzip);
    ASSERT_GE(gzip.size(), 10u);
    // The member's header: magic, deflate, no flags (no name), MTIME 0.
    EXPECT_EQ(gzip.substr(0, 8), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));
    const std::string br = Encode(ContentCoding::kBrotli, input);
    EXPECT_EQ(Unbrotli(br), input);
    EXPECT_EQ(Encode(ContentCoding::kBrotli, input), br);
  }
  EXPECT_LT(Encode(ContentCoding::kGzip, text).size(), text.size() / 4);
  EXPECT_EQ(Encode(ContentCoding::kIdentity, "abc"), "abc");
  EXPECT_EQ(CodingName(ContentCoding::kGzip), "gzip");
  EXPECT_EQ(CodingName(ContentCoding::kBrotli), "br");
  EXPECT_EQ(TagSuffix(ContentCoding::kGzip), "-gz");
  EXPECT_EQ(TagSuffix(ContentCoding::kBrotli), "-br");
  EXPECT_EQ(TagSuffix(ContentCoding::kGzip, true), "-gz9");
  EXPECT_EQ(TagSuffix(ContentCoding::kBrotli, true), "-br9");
}

// The strong forms decode to the text, are the same every time, are no
// larger than the fast ones and smaller on a catalogue's text; br past
// kBrotliBestTextBytes takes its other quality, and a stop is seen.
TEST(ContentCodingTest, StrongFormsDecodeToTheTextAndAreSmaller) {
  std::string text;
  for (int i = 0; text.size() <= kBrotliBestTextBytes; ++i) {
    text += "{\"name\":\"Region " + std::to_string(i * 7919 % 100003) + "\",\"files\":[\"Data/T" +
            std::to_string(i % 97) + ".osgb\"]},";
  }
  const std::atomic<bool> go{false};
  for (const std::string& input : {text.substr(0, 200000), text, std::string("x"), std::string()}) {
    SCOPED_TRACE(input.size());
    for (const ContentCoding coding : {ContentCoding::kGzip, ContentCoding::kBrotli}) {
      SCOPED_TRACE(CodingName(coding));
      const std::optional<std::string> strong = EncodeStrong(coding, input, go);
      ASSERT_TRUE(strong.has_value());
      EXPECT_EQ(coding == ContentCoding::kGzip ? Gunzip(*strong) : Unbrotli(*strong), input);
      if (input.size() < 1000) continue;
      EXPECT_EQ(EncodeStrong(coding, input, go), strong);
      EXPECT_LT(strong->size(), Encode(coding, input).size() * 95 / 100);
    }
  }
  const std::atomic<bool> stop{true};
  EXPECT_FALSE(EncodeStrong(ContentCoding::kBrotli, text, stop).has_value());
  EXPECT_FALSE(EncodeStrong(ContentCoding::kGzip, text, stop).has_value());
}

TEST(EntityTagsTest, CodingSuffixesComeOffEveryTagOfAWellFormedList) {
  struct Case {
    const char* list;
    const char* plain;  // null: left as it came
  } cases[] = {
      {"\"abc-gz\"", "\"abc\""},
      {"\"abc-br\"", "\"abc\""},
      {"W/\"abc-gz\"", "W/\"abc\""},
      {"\"a-gz\", \"b\" ,W/\"c-br\"", "\"a\", \"b\" ,W/\"c\""},
      {"\"abc\"", nullptr},
      {"*", nullptr},
      {"\"-gz\"", nullptr},            // nothing before the suffix: no tag of ours
      {"\"abc-gz9\"", "\"abc\""},       // the strong forms
      {"W/\"abc-br9\"", "W/\"abc\""},
      {"\"abc-gz-gz\"", nullptr},  // two suffixes: never issued, names nothing
      {"\"abc-br-gz\"", nullptr},
      {"\"abc-gz-gz9\"", nullptr},
      {"\"abc-gz9-gz\"", nullptr},
      {"\"abc-br9-br9\"", nullptr},
      {"\"abc-gz8\"", nullptr},
      {"\"a-gz\", \"b-gz-br\"", "\"a\", \"b-gz-br\""},
      {"abc-gz", nullptr},              // not quoted: malformed, for the plug-in to judge
      {"\"abc-gz\" \"d\"", nullptr},
      {"\"abc-gz", nullptr},
      {"\"a b-gz\"", nullptr},
      {"*, \"a-gz\"", nullptr},
      {", \"a-gz\",,", ", \"a\",,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const std::optional<std::string> plain = WithoutCodingSuffixes(c.list);
    if (c.plain == nullptr) {
      EXPECT_FALSE(plain.has_value()) << *plain;
    } else {
      ASSERT_TRUE(plain.has_value());
      EXPECT_EQ(*plain, c.plain);
    }
  }
}

TEST(EntityTagsTest, ListsNameTagsByTheWeakComparison) {
  EXPECT_TRUE(IsStrongTag("\"0123abc\""));
  EXPECT_FALSE(IsStrongTag("W/\"0123abc\""));
  EXPECT_FALSE(IsStrongTag("0123abc"));
  EXPECT_FALSE(IsStrongTag("\"a\"b\""));
  EXPECT_EQ(TagWithSuffix("\"abc\"", "-gz"), "\"abc-gz\"");

  EXPECT_TRUE(ListNamesTag("\"x\", W/\"abc-gz\"", "\"abc-gz\""));
  EXPECT_FALSE(ListNamesTag("\"abc\"", "\"abc-gz\""));
  EXPECT_FALSE(ListNamesTag("*", "\"abc\""));
  EXPECT_FALSE(ListNamesTag("\"abc\" junk", "\"abc\""));

  EXPECT_TRUE(NoneMatchNamesAnyForm("*", "\"abc\""));
  EXPECT_TRUE(NoneMatchNamesAnyForm("\"abc\"", "\"abc\""));
  EXPECT_TRUE(NoneMatchNamesAnyForm("\"q\", \"abc-br\"", "\"abc\""));
  EXPECT_TRUE(NoneMatchNamesAnyForm("W/\"abc-gz\"", "\"abc\""));
  EXPECT_TRUE(NoneMatchNamesAnyForm("\"abc-gz9\"", "\"abc\""));
  EXPECT_FALSE(NoneMatchNamesAnyForm("\"abc-gz-gz9\"", "\"abc\""));
  EXPECT_FALSE(NoneMatchNamesAnyForm("\"abcd\"", "\"abc\""));
  EXPECT_FALSE(NoneMatchNamesAnyForm("\"abc-gz-gz\"", "\"abc\""));
  EXPECT_FALSE(NoneMatchNamesAnyForm("\"abc-br-gz\"", "\"abc\""));
  EXPECT_FALSE(NoneMatchNamesAnyForm("abc", "\"abc\""));
  EXPECT_FALSE(NoneMatchNamesAnyForm("", "\"abc\""));
}

TEST(ContentTagTest, TagIsTheQuotedHexOfTheTextsHash) {
  const std::string tag = ContentTag("{\"regions\":[],\"nextId\":1}");
  // 128 bits give 32 hex digits, and the two quotes make 34 characters.
  ASSERT_EQ(tag.size(), 34u);
  EXPECT_TRUE(IsStrongTag(tag));
  // The search starts at 1 to pass the opening quote; stopping at 33, the closing quote, shows
  // that positions 1 to 32 are all lowercase hex digits.
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef", 1), 33u);
  EXPECT_EQ(ContentTag("{\"regions\":[],\"nextId\":1}"), tag);
  EXPECT_NE(ContentTag("{\"regions\":[],\"nextId\":2}"), tag);
  // XXH3-128 of nothing, as its reference gives it.
  EXPECT_EQ(ContentTag(""), "\"99aa06d3014798d86001c324468d497f\"");
}

// The letter tells which maker produced a form and the size makes the budget easy to reckon.
std::string Made(char c, size_t n) { return std::string(n, c); }

TEST(EncodedCacheTest, FormsAreMadeOnceAndTheLeastRecentlyUsedGoFirst) {
  const EncodedCache::Key a{"\"1\"", ContentCoding::kGzip};
  const EncodedCache::Key b{"\"2\"", ContentCoding::kGzip};
  const EncodedCache::Key c{"\"1\"", ContentCoding::kBrotli};
  // Every entry counts its form, its key and its records: room for two.
  const size_t entry = EncodedCache::EntryBytes(a, 100);
  EXPECT_GT(entry, 100 + 2 * std::string_view("\"1\"").size());
  EncodedCache cache(2 * entry + entry / 2);
  int makes = 0;
  auto make = [&](char c) {
    return [&makes, c] {
      ++makes;
      return Made(c, 100);
    };
  };
  EXPECT_EQ(*cache.GetOrMake(a, 1000, make('a')), Made('a', 100));
  EXPECT_EQ(*cache.GetOrMake(a, 1000, make('x')), Made('a', 100));  // kept
  EXPECT_EQ(makes, 1);
  EXPECT_TRUE(cache.Knows("\"1\""));
  EXPECT_FALSE(cache.Knows("\"2\""));
  cache.GetOrMake(b, 1000, make('b'));
  EXPECT_EQ(cache.held_bytes(), 2 * entry);
  cache.GetOrMake(a, 1000, make('x'));  // a is now the most recent
  cache.GetOrMake(c, 1000, make('c'));  // over the budget: b goes
  EXPECT_EQ(makes, 3);
  EXPECT_EQ(cache.held_bytes(), entry + EncodedCache::EntryBytes(c, 100));
  EXPECT_EQ(*cache.GetOrMake(a, 1000, make('x')), Made('a', 100));
  EXPECT_EQ(*cache.GetOrMake(b, 1000, make('B')), Made('B', 100));  // made again
  EXPECT_EQ(makes, 4);
  // The same key for a text of another length is made again, in its place.
  EXPECT_EQ(*cache.GetOrMake(b, 999, make('n')), Made('n', 100));
  EXPECT_EQ(*cache.GetOrMake(b, 999, make('x')), Made('n', 100));
  EXPECT_EQ(makes, 5);
  EXPECT_LE(cache.held_bytes(), 2 * entry + entry / 2);
}

// Many small forms with long keys: the cache's bytes are what it counts,
// so the count stays in the budget only if keys are counted too.
TEST(EncodedCacheTest, KeysCountAgainstTheBudget) {
  const std::string tag = "\"" + std::string(4000, 'k');
  const size_t budget = 100000;
  EncodedCache cache(budget);
  for (int i = 0; i < 100; ++i) {
    const std::string key_tag = tag + std::to_string(i) + "\"";
    cache.GetOrMake({key_tag, ContentCoding::kGzip}, 10, [] { return std::string(10, 'f'); });
  }
  // Kept: as many as their keys allow, not one per 10 bytes of form.
  size_t kept = 0;
  for (int i = 0; i < 100; ++i) kept += cache.Knows(tag + std::to_string(i) + "\"") ? 1 : 0;
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept * 2 * tag.size(), budget);
  EXPECT_LE(cache.held_bytes(), budget);
}

TEST(EncodedCacheTest, AFormOverTheBudgetOrAFailedMakingIsNotKept) {
  const EncodedCache::Key key{"\"1\"", ContentCoding::kGzip};
  EncodedCache cache(EncodedCache::EntryBytes(key, 50));
  int makes = 0;
  const auto big = [&] {
    ++makes;
    return Made('z', 51);
  };
  EXPECT_EQ(cache.GetOrMake(key, 10, big)->size(), 51u);
  EXPECT_EQ(cache.GetOrMake(key, 10, big)->size(), 51u);
  EXPECT_EQ(makes, 2);
  EXPECT_EQ(cache.held_bytes(), 0u);
  EXPECT_THROW(cache.GetOrMake(key, 10, []() -> std::string { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(*cache.GetOrMake(key, 10, [] { return std::string("ok"); }), "ok");
  EncodedCache none(0);
  EXPECT_EQ(*none.GetOrMake(key, 10, [] { return std::string("ok"); }), "ok");
  EXPECT_FALSE(none.Knows("\"1\""));
}

// One caller claims a key's strong form; kept, it takes the fast one's
// place and its count; one that does not fit, is no smaller, or whose key
// went keeps nothing.
TEST(EncodedCacheTest, TheStrongFormIsClaimedOnceAndTakesTheFastOnesPlace) {
  const EncodedCache::Key key{"\"1\"", ContentCoding::kGzip};
  const EncodedCache::Key other{"\"2\"", ContentCoding::kGzip};
  EncodedCache cache(EncodedCache::EntryBytes(key, 100) + EncodedCache::EntryBytes(other, 60));
  const auto make = [](size_t n) { return [n] { return Made('f', n); }; };
  EncodedCache::Found found;
  cache.GetOrMake(key, 1000, make(100), &found);
  EXPECT_FALSE(found.strong);
  EXPECT_TRUE(found.claimed_strong);  // the maker claims it
  cache.GetOrMake(key, 1000, make(100), &found);
  EXPECT_FALSE(found.claimed_strong);  // claimed once
  cache.UnclaimStrong(key, 1000);
  cache.GetOrMake(key, 1000, make(100), &found);
  EXPECT_TRUE(found.claimed_strong);  // given back, claimed again
  cache.GetOrMake(other, 10, make(60));

  EXPECT_FALSE(cache.KeepStrong(key, 999, Made('s', 40)));  // made from another text
  EXPECT_FALSE(cache.KeepStrong(key, 1000, Made('s', 200 + EncodedCache::EntryBytes(other, 60))));
  EXPECT_EQ(*cache.GetOrMake(key, 1000, make(1), &found), Made('f', 100));
  EXPECT_FALSE(found.strong);
  EXPECT_TRUE(cache.KeepStrong(key, 1000, Made('s', 40)));
  EXPECT_EQ(cache.held_bytes(), EncodedCache::EntryBytes(key, 40) + EncodedCache::EntryBytes(other, 60));
  EXPECT_EQ(*cache.GetOrMake(key, 1000, make(1), &found), Made('s', 40));
  EXPECT_TRUE(found.strong);
  EXPECT_FALSE(found.claimed_strong);
  EXPECT_FALSE(cache.KeepStrong(key, 1000, Made('t', 30)));  // kept once
  // One no smaller than the fast form is not kept.
  cache.GetOrMake(key, 2000, make(30));
  EXPECT_FALSE(cache.KeepStrong(key, 2000, Made('s', 30)));
  EXPECT_EQ(*cache.GetOrMake(key, 2000, make(1), &found), Made('f', 30));
  EXPECT_FALSE(found.strong);
  EXPECT_EQ(cache.held_bytes(), EncodedCache::EntryBytes(key, 30) + EncodedCache::EntryBytes(other, 60));
  EncodedCache none(0);
  none.GetOrMake(key, 1000, make(100), &found);
  EXPECT_FALSE(found.claimed_strong);  // nothing kept, nothing to replace
  EXPECT_FALSE(none.KeepStrong(key, 1000, Made('s', 1)));
}

TEST(EncodedCacheTest, CallersAtOnceShareOneMaking) {
  EncodedCache cache(1 << 20);
  const EncodedCache::Key key{"\"1\"", ContentCoding::kGzip};
  std::atomic<int> makes{0};
  std::vector<std::thread> callers;
  std::vector<EncodedCache::Bytes> got(8);
  for (size_t i = 0; i < got.size(); ++i) {
    callers.emplace_back([&, i] {
      got[i] = cache.GetOrMake(key, 10, [&] {
        ++makes;
        // Held a while, so that the others mostly ask while it is made; one
        // that asks later finds it kept, which the counts below allow too.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::string("form");
      });
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(makes.load(), 1);
  for (const EncodedCache::Bytes& bytes : got) EXPECT_EQ(bytes.get(), got[0].get());
}

TEST(HttpDateTest, DatesAreWrittenAsImfFixdateAndReadInAllThreeForms) {
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // 2000 is a leap year although it ends a century: 11,016 days of 86,400 seconds after the epoch
  // is 29 February.
  EXPECT_EQ(FormatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  struct Case {
    const char* text;
    std::optional<std::time_t> time;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun, 06 Nov 1994 08:49:37 GMT junk", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  // The three forms name the same second, the two-digit year 94 being read as 1994. Text left over
  // after a full date makes it unreadable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseHttpDate(c.text), c.time);
  }
  const std::string now(HttpDateNow());
  const std::optional<std::time_t> read = ParseHttpDate(now);
  ASSERT_TRUE(read.has_value()) << now;
  EXPECT_EQ(FormatHttpDate(*read), now);
  // The clock may tick between the two readings, so a small difference is allowed.
  EXPECT_LE(std::abs(static_cast<long long>(*read - std::time(nullptr))), 2);
}

}  // namespace
}  // namespace orvel

// The compact dump writes, byte for byte, what the library's own dump
// writes: for values of every kind, strings to escape and to mend, and many
// strings of arbitrary bytes.
#include "platform/orvelfc/json_dump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace rfe {
namespace {

std::string LibraryDump(const OVJson& node) { return node.dump(-1, ' ', false, OVJson::error_handler_t::replace); }

// Strings that take each road: copied, escaped, or mended where they are
// not well-formed UTF-8 (each boundary of the well-formed ranges, on both
// sides).
const std::vector<std::string> kStrings = {
    "",
    "plain",
    "片区 0001",
    "\"quoted\" and \\ back",
    std::string("nul\0in", 6),
    "\b\f\n\r\t\x01\x1f",
    "\x7f del",
    "\xc2\x80 \xdf\xbf",                  // the first and last two-byte forms
    "\xe0\xa0\x80 \xef\xbf\xbf",          // three bytes
    "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",  // four bytes
    "\xed\x9f\xbf",                       // just below the surrogates
    "\xed\xa0\x80",                       // a surrogate
    "\xc0\x80",                           // overlong
    "\xc1\xbf",                           // overlong
    "\xe0\x9f\xbf",                       // overlong
    "\xf0\x8f\xbf\xbf",                   // overlong
    "\xf4\x90\x80\x80",                   // past U+10FFFF
    "\xf5\x80\x80\x80",
    "\xff",
    "\x80 lone continuation",
    "\xe4\xb8",                           // cut short at the end
    "\xe4\xb8x",                          // cut short inside
    "\xf0\x9f\x98",
};

TEST(JsonDumpTest, EachStringAsAValueAndAsANameIsWrittenAsTheLibraryWritesIt) {
  for (const std::string& s : kStrings) {
    SCOPED_TRACE(testing::PrintToString(s));
    const OVJson value = s;
    EXPECT_EQ(ovjson::DumpCompact(value), LibraryDump(value));
    OVJson object = OVJson::object();
    object[s] = s;
    object["after"] = 1;
    EXPECT_EQ(ovjson::DumpCompact(object), LibraryDump(object));
  }
}

TEST(JsonDumpTest, ValuesOfEveryKindAreWrittenAsTheLibraryWritesThem) {
  const std::vector<OVJson> values = {
      OVJson(),
      OVJson(true),
      OVJson(false),
      OVJson(0),
      OVJson(-1),
      OVJson(std::numeric_limits<std::int64_t>::min()),
      OVJson(std::numeric_limits<std::int64_t>::max()),
      OVJson(std::numeric_limits<std::uint64_t>::max()),
      OVJson(0.1),
      OVJson(-0.0),
      OVJson(1.0),
      OVJson(1e300),
      OVJson(5e-324),
      OVJson(std::numeric_limits<double>::quiet_NaN()),
      OVJson::array(),
      OVJson::object(),
      OVJson::binary({1, 2, 3}),
      OVJson::parse(R"({"regions":[{"id":1,"name":"片区","files":[],"sub":[{"id":2,"dir":0}]},[[]],{}],"nextId":3})"),
      OVJson::parse(R"([1,-2,3.5,"s",null,true,[{"a":{"b":[]}}]])"),
  };
  for (const OVJson& value : values) {
    SCOPED_TRACE(LibraryDump(value));
    EXPECT_EQ(ovjson::DumpCompact(value), LibraryDump(value));
  }
}

// Strings of random bytes, most of them near the boundaries of UTF-8.
TEST(JsonDumpTest, StringsOfArbitraryBytesAreWrittenAsTheLibraryWritesThem) {
  const unsigned char kBytes[] = {0x00, 0x1f, 0x20, '"',  '\\', 'a',  0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0,
                                  0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe4, 0xed, 0xee, 0xef, 0xf0, 0xf1,
                                  0xf3, 0xf4, 0xf5, 0xff, 0xb8, 0x96, 0x87};
  std::mt19937 random(20);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kBytes) - 1), length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (std::size_t n = length(random); n > 0; --n) s += static_cast<char>(kBytes[pick(random)]);
    const OVJson value = OVJson::array({s});
    ASSERT_EQ(ovjson::DumpCompact(value), LibraryDump(value)) << testing::PrintToString(s);
  }
}

}  // namespace
}  // namespace rfe

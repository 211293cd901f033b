// Text decoding: the code page is GB18030, so every Unicode character
// survives UTF-8 -> code page -> UTF-8; invalid UTF-8 becomes U+FFFD; the
// counted conversions follow the "ask for the size, then fill" convention;
// the scratch buffers come from the block pools by size class.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/utf8_to_ansi.h"
#include "platform/orvelfc/fixed_alloc.h"
#include "platform/orvelfc/string_utils.h"
#include "tests/support/code_page.h"

namespace rfe {

namespace {

// Puts the same tables through the CUtf8ToAnsi object and the OVStringUtils functions and requires
// equal bytes from both. Known byte values pin the encoding first, since a round trip alone would
// also pass if both directions were wrong in the same way. Malformed input follows, then the
// counted calls, then the block sources CTempBuffer and COVFixedAlloc. Cases that need all of
// Unicode stand behind the skip macro, so the rest also run under code page 936.
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";
constexpr char kReplacementGb18030[] = "\x84\x31\xA4\x37";

std::string Repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Texts that code page 936 holds.
const char* const kRoundTripTexts[] = {
    "",
    "plain ASCII 0123 ~!@#$%^&*()",
    "中文区域名称",
    "日本語のテキスト",
    "乗表\\/",                     // trail byte 0x5C after a lead byte
};

// Texts that code page 936 cannot hold.
const char* const kRoundTripTextsOutside936[] = {
    "한국어 지역",                // Korean
    "😀👍🏽🇨🇳",                  // emoji, a modifier, a flag
    "𠀀𪚥𰻞",                      // CJK extensions B, B and G
    "Ελληνικά Кириллица עברית",
    "€ ™ … ‰",
    "mixed: 区域 😀 한 a",
};

TEST(CodePage, KnownGb18030Bytes) {
  struct Case {
    std::string utf8, gb18030;
  };
  // The bytes that code page 936 shares with GB18030.
  const Case cases[] = {
      {"中文", "\xD6\xD0\xCE\xC4"},
      {"：", "\xA3\xBA"},
      {"乗", "\x81\x5C"},
      {"abc", "abc"},
  };
  // GB18030's four-byte sequences.
  const Case four_byte_cases[] = {
      {"😀", "\x94\x39\xFC\x36"},      // beyond the BMP
      {"한", "\x83\x36\x84\x33"},      // inside the BMP
      {"\xEF\xBF\xBD", kReplacementGb18030},
  };
  auto check = [](const Case& c) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(OVStringUtils::Utf8ToAnsi(c.utf8), c.gb18030);
    EXPECT_EQ(OVStringUtils::AnsiToUtf8(c.gb18030), c.utf8);
    CUtf8ToAnsi converted(c.utf8.c_str());
    EXPECT_EQ(std::string(converted.Text()), c.gb18030);
  };
  for (const Case& c : cases) check(c);
  RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE();
  for (const Case& c : four_byte_cases) check(c);
}

// ASSERT_NE returns from the function it stands in, so a null result ends the check of this text
// only and the caller's loop goes on.
void ExpectRoundTrip(const char* text) {
  SCOPED_TRACE(text);
  CUtf8ToAnsi converted(text);
  ASSERT_NE(converted.Text(), nullptr);
  const std::string ansi = converted.Text();
  EXPECT_EQ(ansi, OVStringUtils::Utf8ToAnsi(text));
  EXPECT_EQ(OVStringUtils::AnsiToUtf8(ansi), text);
  // Converters commonly put a question mark in place of a character they cannot hold. The check
  // works because no text in the two tables contains one, a rule that new entries must keep.
  EXPECT_EQ(ansi.find('?'), std::string::npos);
}

TEST(CodePage, EveryCharacterRoundTrips) {
  for (const char* text : kRoundTripTexts) ExpectRoundTrip(text);
}

TEST(CodePage, EveryCharacterOutsideCodePage936RoundTrips) {
  RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE();
  for (const char* text : kRoundTripTextsOutside936) ExpectRoundTrip(text);
}

TEST(CodePage, InvalidUtf8BecomesReplacementCharacters) {
  RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE();
  struct Case {
    const char* what;
    std::string input;
  };
  // Every input starts with a, and all but the one cut off at its end finish with z. The z also
  // ends the hex escape before it; a hex digit such as b would be read as part of the escape.
  const Case cases[] = {
      {"a stray continuation byte", "a\x80z"},
      {"an impossible byte", "a\xFFz"},
      {"a truncated sequence at the end", "az\xE4\xB8"},
      {"a truncated sequence in the middle", "a\xE4\xB8z"},
      {"an overlong slash", "a\xC0\xAFz"},
      {"an encoded surrogate", "a\xED\xA0\x80z"},
      {"beyond U+10FFFF", "a\xF4\x90\x80\x80z"},
      {"code page bytes taken for UTF-8", "a\xD6\xD0\xCE\xC4z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string ansi;
    EXPECT_NO_THROW({
      CUtf8ToAnsi converted(c.input.c_str());
      ASSERT_NE(converted.Text(), nullptr);
      ansi = converted.Text();
    });
    // Only the presence of a replacement is required, not the number: a decoder may turn the two
    // bytes E4 B8 into one U+FFFD or two.
    EXPECT_NE(ansi.find(kReplacementGb18030), std::string::npos) << "no U+FFFD";
    const std::string back = OVStringUtils::AnsiToUtf8(ansi);
    EXPECT_TRUE(OVStringUtils::IsValidUtf8(back));
    EXPECT_NE(back.find(kReplacementUtf8), std::string::npos);
    // The valid characters around the fault survive.
    EXPECT_EQ(back.front(), 'a');
    // Shows that the byte after a broken sequence is not swallowed: after E4 B8 the z is no
    // continuation byte and must be read again as a character of its own.
    if (c.input.back() == 'z') {
      EXPECT_EQ(back.back(), 'z');
    }
    EXPECT_EQ(OVStringUtils::Utf8ToAnsi(c.input), ansi);
  }
}

TEST(CodePage, InvalidCodePageBytesBecomeReplacementCharacters) {
  auto check = [](const std::string& input) {
    SCOPED_TRACE(input);
    const std::string utf8 = OVStringUtils::AnsiToUtf8(input);
    EXPECT_TRUE(OVStringUtils::IsValidUtf8(utf8));
    EXPECT_NE(utf8.find(kReplacementUtf8), std::string::npos);
  };
  for (const char* input : {"a\x81", "a\x81\x30z", "\xFF"}) check(input);
  // 0x80 is a character of code page 936 ("€"), not of GB18030.
  RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE();
  check("a\x80z");
}

TEST(CodePage, Utf8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // C0 80 is an overlong NUL, ED A0 80 encodes the surrogate U+D800, and F4 90 80 80 would be
  // U+110000, one past the last code point. In D6 D0 the second byte is not a continuation byte.
  const Case cases[] = {
      {"", true},          {"abc", true},          {"中文😀", true},
      {"\xC3", false},     {"\xC0\x80", false},    {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false}, {"\xD6\xD0", false}, {"\xF0\x9F\x98\x80", true},
  };
  for (const Case& c : cases) EXPECT_EQ(OVStringUtils::IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(CountedConversions, AskForTheSizeThenFill) {
  struct Case {
    std::string utf8;
    int wide_units;  // UTF-16 units with the NUL
    int ansi_bytes;  // code page bytes with the NUL
  };
  const Case cases[] = {
      {"", 1, 1},
      {"abc", 4, 4},
      {"中文", 3, 5},
  };
  // GB18030's four-byte sequences.
  const Case four_byte_cases[] = {
      {"😀", 3, 5},  // a surrogate pair; four code page bytes
      {"a한", 3, 6},
  };
  // Each conversion runs twice: a null buffer with count 0 returns the units needed, then the
  // second call fills exactly that many. For 中文 that is 2 units plus the NUL, 3, and then 2 x 2
  // bytes plus the NUL, 5.
  auto check = [](const Case& c) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(OVStringUtils::UTF82Unicode(c.utf8.c_str(), nullptr, 0), c.wide_units);
    // Four spare units hold # as a guard. With a count of 3 the NUL must land at index 2 and index
    // 3 must still be #.
    std::vector<char16_t> wide(static_cast<size_t>(c.wide_units) + 4, u'#');
    EXPECT_EQ(OVStringUtils::UTF82Unicode(c.utf8.c_str(), wide.data(), c.wide_units), c.wide_units);
    EXPECT_EQ(wide[static_cast<size_t>(c.wide_units) - 1], u'\0');
    EXPECT_EQ(wide[static_cast<size_t>(c.wide_units)], u'#') << "wrote past the count";

    EXPECT_EQ(OVStringUtils::Unicode2Ansi(wide.data(), nullptr, 0), c.ansi_bytes);
    std::vector<char> ansi(static_cast<size_t>(c.ansi_bytes) + 4, '#');
    EXPECT_EQ(OVStringUtils::Unicode2Ansi(wide.data(), ansi.data(), c.ansi_bytes), c.ansi_bytes);
    EXPECT_EQ(std::string(ansi.data()), OVStringUtils::Utf8ToAnsi(c.utf8));
    EXPECT_EQ(ansi[static_cast<size_t>(c.ansi_bytes)], '#') << "wrote past the count";
  };
  for (const Case& c : cases) check(c);
  // A null source needs 0 units, which tells it from the empty text, whose NUL makes 1.
  EXPECT_EQ(OVStringUtils::UTF82Unicode(nullptr, nullptr, 0), 0);
  EXPECT_EQ(OVStringUtils::Unicode2Ansi(nullptr, nullptr, 0), 0);
  RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE();
  for (const Case& c : four_byte_cases) check(c);
}

TEST(CountedConversions, LoneSurrogateBecomesReplacementCharacter) {
  RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE();
  // The high surrogate is followed by b instead of a low one, and the low surrogate has no high
  // one before it. Each becomes four bytes, so the result is 1 + 4 + 1 + 4 bytes and the NUL, 11.
  const char16_t wide[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  const int needed = OVStringUtils::Unicode2Ansi(wide, nullptr, 0);
  std::vector<char> ansi(static_cast<size_t>(needed));
  EXPECT_EQ(OVStringUtils::Unicode2Ansi(wide, ansi.data(), needed), needed);
  EXPECT_EQ(std::string(ansi.data()), std::string("a") + kReplacementGb18030 + "b" + kReplacementGb18030);
}

TEST(Utf8ToAnsi, NoTextGivesNoText) {
  CUtf8ToAnsi none(nullptr);
  EXPECT_EQ(none.Text(), nullptr);
  CUtf8ToAnsi empty("");
  ASSERT_NE(empty.Text(), nullptr);
  EXPECT_STREQ(empty.Text(), "");
}

// Every length across the pool boundaries and beyond the largest block, in
// one-, two-, three- and four-byte characters: the text is whole and (under
// AddressSanitizer) no buffer is overrun.
TEST(Utf8ToAnsi, EveryLengthAcrossThePoolSizes) {
  const char* units[] = {"a", "é", "中", "😀"};
  for (const char* unit : units) {
    // Steps by 1 up to 80 characters and by 7 after that, ending at 696. The four-byte unit thus
    // reaches 2784 bytes of UTF-8, past the 1024 from which CTempBuffer uses no pool.
    for (size_t count = 0; count <= 700; count += (count < 80 ? 1 : 7)) {
      SCOPED_TRACE(std::string(unit) + " x " + std::to_string(count));
      const std::string text = Repeat(unit, count);
      CUtf8ToAnsi converted(text.c_str());
      ASSERT_NE(converted.Text(), nullptr);
      ASSERT_EQ(std::string(converted.Text()), OVStringUtils::Utf8ToAnsi(text));
    }
  }
  const std::string long_text = Repeat("区域", 3000);
  CUtf8ToAnsi converted(long_text.c_str());
  EXPECT_EQ(OVStringUtils::AnsiToUtf8(converted.Text()), long_text);
}

TEST(TempBuffer, SizeClasses) {
  struct Case {
    size_t size;
    COVFixedAlloc* pool;
  };
  // A size takes the smallest class strictly above it: 63 stays in the 64 pool, 64 moves up to
  // 128. From 1024 on Pool() is null, yet Buffer() must still give a block, as it must for size 0.
  const Case cases[] = {
      {0, _TempData64B()},      {1, _TempData64B()},      {63, _TempData64B()},
      {64, _TempData128B()},    {127, _TempData128B()},   {128, _TempData256B()},
      {255, _TempData256B()},   {256, _TempData512B()},   {511, _TempData512B()},
      {512, _TempData1024B()},  {1023, _TempData1024B()}, {1024, nullptr},
      {5000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    CTempBuffer buffer(c.size);
    EXPECT_EQ(buffer.Pool(), c.pool);
    void* block = buffer.Buffer();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(buffer.Buffer(), block) << "a second use gives the same block";
    // The whole size asked for is usable.
    std::memset(block, 0x5A, c.size);
  }
}

TEST(TempBuffer, PoolBlocksAreHandedOutOnceAndReused) {
  // Ten blocks are held at once, more than the 4 given to the constructor, and each must be a new
  // one.
  COVFixedAlloc pool(100, 4);
  EXPECT_GE(pool.BlockSize(), 100u);
  std::set<void*> held;
  for (int i = 0; i < 10; ++i) {
    void* block = pool.Alloc();
    std::memset(block, i, pool.BlockSize());
    EXPECT_TRUE(held.insert(block).second) << "a block was handed out twice";
  }
  // Expects the block just freed to be handed out next. It stays in held throughout, so after
  // Alloc has returned it the loop below frees each of the ten blocks once.
  void* given_back = *held.begin();
  pool.Free(given_back);
  EXPECT_EQ(pool.Alloc(), given_back);
  for (void* block : held) pool.Free(block);
  pool.Free(nullptr);
}

TEST(TempBuffer, SharedPoolsHaveTheirSizes) {
  EXPECT_GE(_TempData64B()->BlockSize(), 64u);
  EXPECT_GE(_TempData128B()->BlockSize(), 128u);
  EXPECT_GE(_TempData256B()->BlockSize(), 256u);
  EXPECT_GE(_TempData512B()->BlockSize(), 512u);
  EXPECT_GE(_TempData1024B()->BlockSize(), 1024u);
}

}  // namespace

}  // namespace rfe

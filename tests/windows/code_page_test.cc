// The Windows code page layer: UTF-8 and the plug-in's code page to UTF-16
// and back through the system's conversions, with U+FFFD for what is no
// character.  The cases hold in code page 936 and in GB18030 alike.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/code_page_windows.h"
#include "platform/orvelfc/string_utils.h"

namespace rfe {

namespace {

constexpr UINT kChinese = 936;

// The byte and unit strings are counted, so a case may hold a NUL inside. Lengths are in UTF-16
// units: U+1F600 is the pair D83D DE00 and counts as two.
struct DecodeCase {
  const char* what;
  UINT code_page;
  std::string bytes;
  std::u16string utf16;
};

// Replacement goes byte by byte, not once per broken sequence. The truncated E4 B8 gives two
// U+FFFD and the encoded surrogate ED A0 80 gives three. In 936 a lead byte without a valid trail
// byte is replaced alone, so the blank after 81 survives.
TEST(WindowsCodePage, DecodingReplacesEachByteThatStartsNoCharacter) {
  const DecodeCase cases[] = {
      {"UTF-8 Chinese", CP_UTF8, "\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
      {"UTF-8 outside the BMP", CP_UTF8, "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"UTF-8 stray continuation byte", CP_UTF8, "a\x80z", u"a\uFFFDz"},
      {"UTF-8 truncated at the end", CP_UTF8, "a\xE4\xB8", u"a\uFFFD\uFFFD"},
      {"UTF-8 overlong slash", CP_UTF8, "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"UTF-8 encoded surrogate", CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"UTF-8 beyond U+10FFFF", CP_UTF8, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"UTF-8 NUL inside", CP_UTF8, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"936 Chinese and a full-width colon", kChinese, "\xD6\xD0\xCE\xC4\xA3\xBA", u"\u4E2D\u6587\uFF1A"},
      {"936 lone lead byte at the end", kChinese, "a\x81", u"a\uFFFD"},
      {"936 lead byte before a blank", kChinese, "\x81 z", u"\uFFFD z"},
      {"empty", kChinese, "", u""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A null buffer asks only for the length. The ASSERT stops the test on a wrong count before
    // that count sizes the buffer for the second call.
    const int units = platform::DecodeToUtf16(c.code_page, c.bytes, static_cast<char16_t*>(nullptr));
    ASSERT_EQ(units, static_cast<int>(c.utf16.size()));
    std::u16string out(static_cast<size_t>(units), u'\0');
    EXPECT_EQ(platform::DecodeToUtf16(c.code_page, c.bytes, out.data()), units);
    EXPECT_EQ(out, c.utf16);
  }
}

struct EncodeCase {
  const char* what;
  UINT code_page;
  std::u16string utf16;
  std::string bytes;
};

// A surrogate without its partner becomes U+FFFD, which is EF BF BD in UTF-8. In D83D D83D DE00
// the first unit has no low surrogate after it and is replaced, while the second pairs with DE00:
// 3 + 4 = 7 bytes.
TEST(WindowsCodePage, EncodingReplacesUnpairedSurrogates) {
  // Some literals are split before "b" because a hex escape takes every hex digit that follows it,
  // and b is one.
  const EncodeCase cases[] = {
      {"UTF-8 Chinese", CP_UTF8, u"\u4E2D\u6587", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"UTF-8 a surrogate pair", CP_UTF8, u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"UTF-8 lone high surrogate", CP_UTF8, u"a\xD83D" u"b", "a\xEF\xBF\xBD" "b"},
      {"UTF-8 lone low surrogate at the end", CP_UTF8, u"a\xDE00", "a\xEF\xBF\xBD"},
      {"UTF-8 two high surrogates then a pair", CP_UTF8, u"\xD83D\U0001F600", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"936 Chinese, euro sign and colon", kChinese, u"\u4E2D\u20AC\uFF1A", "\xD6\xD0\x80\xA3\xBA"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int bytes = platform::EncodeFromUtf16(c.code_page, std::u16string_view(c.utf16), nullptr);
    ASSERT_EQ(bytes, static_cast<int>(c.bytes.size()));
    std::string out(static_cast<size_t>(bytes), '\0');
    EXPECT_EQ(platform::EncodeFromUtf16(c.code_page, std::u16string_view(c.utf16), out.data()), bytes);
    EXPECT_EQ(out, c.bytes);
  }
}

// The plug-in's texts are in 936's part of the code page, whichever of the
// two the system gives.
TEST(WindowsCodePage, PluginTextsConvertToTheSameBytesInEitherCodePage) {
  // These helpers take no code page argument. The expected bytes therefore need a system whose
  // code page is one of the two Chinese ones; under another page the test fails.
  EXPECT_EQ(OVStringUtils::Utf8ToAnsi("RegionFilesExtender\xEF\xBC\x9A"), "RegionFilesExtender\xA3\xBA");
  EXPECT_EQ(OVStringUtils::Utf8ToAnsi("\xE5\x8C\xBA\xE5\x9F\x9F"), "\xC7\xF8\xD3\xF2");
  EXPECT_EQ(OVStringUtils::AnsiToUtf8("\xC7\xF8\xD3\xF2"), "\xE5\x8C\xBA\xE5\x9F\x9F");
}

// The counted calls as CUtf8ToAnsi uses them: the size first, then the fill;
// a buffer too small is left empty.
TEST(WindowsCodePage, CountedConversionsAskThenFill) {
  const char* utf8 = "a\xE5\x8C\xBA";
  // The count includes the terminator: "a", U+533A and NUL make three units.
  const int wide_count = OVStringUtils::UTF82Unicode(utf8, nullptr, 0);
  ASSERT_EQ(wide_count, 3);
  // Filling with x first shows that the call itself writes the terminating NUL.
  std::u16string wide(3, u'x');
  EXPECT_EQ(OVStringUtils::UTF82Unicode(utf8, wide.data(), wide_count), 3);
  EXPECT_EQ(wide, std::u16string(u"a\u533A\0", 3));

  // The input is read up to its terminator, so the NUL written above is needed here. The result
  // takes 1 + 2 + 1 = 4 bytes.
  const int ansi_count = OVStringUtils::Unicode2Ansi(wide.c_str(), nullptr, 0);
  ASSERT_EQ(ansi_count, 4);
  std::string ansi(4, 'x');
  EXPECT_EQ(OVStringUtils::Unicode2Ansi(wide.c_str(), ansi.data(), ansi_count), 4);
  EXPECT_EQ(ansi, std::string("a\xC7\xF8\0", 4));

  // Three bytes would hold the text but not its NUL, and that already counts as too small: the
  // call returns 0.
  std::string small(3, 'x');
  EXPECT_EQ(OVStringUtils::Unicode2Ansi(wide.c_str(), small.data(), 3), 0);
  EXPECT_EQ(small[0], '\0');
  std::u16string small_wide(2, u'x');
  EXPECT_EQ(OVStringUtils::UTF82Unicode(utf8, small_wide.data(), 2), 0);
  EXPECT_EQ(small_wide[0], u'\0');
}

// The ill-formed sequences that decoding replaces make the whole text invalid here, while an empty
// text and a NUL inside are valid.
TEST(WindowsCodePage, Utf8ValidityFollowsTheStrictRules) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"\xE4\xB8\xAD", true},
      {"\xF0\x9F\x98\x80", true},
      {std::string("a\0b", 3), true},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xE4\xB8", false},
      {"\x80", false},
  };
  for (const auto& [bytes, valid] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(OVStringUtils::IsValidUtf8(bytes), valid);
  }
}

}  // namespace

}  // namespace rfe

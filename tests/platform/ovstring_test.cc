// COVString: the operations the plug-in uses, on code page text whose
// two-byte characters may carry trail bytes that look like ASCII.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/orvelfc/ovstring.h"
#include "tests/support/answer_checks.h"

namespace rfe {

namespace {

// "乗" is 81 5C (a backslash trail byte), "丄" is 81 41 (an "A" trail byte).
const std::string kBackslashTrail = "\x81\x5C";
const std::string kUpperATrail = "\x81\x41";

TEST(COVString, FindStaysOnCharacterBoundaries) {
  struct Case {
    std::string text;
    std::string sought;
    int start;
    int found;
  };
  // Positions count bytes, not characters: the slash after two double-byte characters is at 4. In
  // "a", 81 41, "A" the letter is found at 3, because the 41 at offset 2 is the second half of a
  // character.
  const Case cases[] = {
      {"abcabc", "c", 0, 2},
      {"abcabc", "c", 3, 5},
      {"abcabc", "bc", 2, 4},
      {"abc", "x", 0, -1},
      {"abc", "abcd", 0, -1},
      {"abc", "", 0, 0},
      {"abc", "a", -1, -1},
      {"", "a", 0, -1},
      {kBackslashTrail, "\\", 0, -1},
      {kBackslashTrail + "\\", "\\", 0, 2},
      {"a" + kUpperATrail + "A", "A", 0, 3},
      {Cp("区域/名称"), "/", 0, 4},
      {"\x81\x30\x81\x30/", "/", 0, 4},  // a four-byte character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.sought);
    // The result counts from the beginning of the text even when the search starts later: "bc"
    // sought from 2 in "abcabc" gives 4.
    EXPECT_EQ(COVString(c.text).Find(c.sought.c_str(), c.start), c.found);
    // A single sought character also goes through the char overload, which must agree with the
    // string overload.
    if (c.sought.size() == 1) {
      EXPECT_EQ(COVString(c.text).Find(c.sought[0], c.start), c.found);
    }
  }
  // A null pointer finds nothing, unlike the empty string, which is found at the start position 0.
  EXPECT_EQ(COVString("abc").Find(nullptr), -1);
}

TEST(COVString, ReverseFind) {
  EXPECT_EQ(COVString("a/b/c").ReverseFind('/'), 3);
  EXPECT_EQ(COVString("abc").ReverseFind('/'), -1);
  // The bytes are 61 5C 81 5C. The last 5C belongs to the two-byte character, so the answer is 1
  // and not 3.
  EXPECT_EQ(COVString("a\\" + kBackslashTrail).ReverseFind('\\'), 1);
  EXPECT_EQ(COVString("").ReverseFind('/'), -1);
}

TEST(COVString, MidAndLeft) {
  const COVString s("abcdef");
  EXPECT_EQ(s.Mid(2).str(), "cdef");
  EXPECT_EQ(s.Mid(2, 2).str(), "cd");
  // A count that runs past the end is cut: from 4 only two of the ten characters exist.
  EXPECT_EQ(s.Mid(4, 10).str(), "ef");
  EXPECT_EQ(s.Mid(6).str(), "");
  EXPECT_EQ(s.Mid(9).str(), "");
  // A negative start is taken as 0 and the count is not shortened by it, so two characters come
  // back. A negative count, as in the next line, gives an empty string.
  EXPECT_EQ(s.Mid(-3, 2).str(), "ab");
  EXPECT_EQ(s.Mid(1, -1).str(), "");
  EXPECT_EQ(s.Left(3).str(), "abc");
  EXPECT_EQ(s.Left(0).str(), "");
  EXPECT_EQ(s.Left(99).str(), "abcdef");
}

TEST(COVString, Trimming) {
  EXPECT_EQ(COVString(" \t a b \r\n").Trim().str(), "a b");
  EXPECT_EQ(COVString("   ").Trim().str(), "");
  // The argument is a set of characters, not a prefix: blank, slash, blank and slash all go until
  // "x" stops the trimming.
  EXPECT_EQ(COVString(" / /x/ ").TrimLeft(" /").str(), "x/ ");
  // A given set replaces the default blanks, so the tab stays.
  EXPECT_EQ(COVString("\tx").TrimLeft(" /").str(), "\tx");
  EXPECT_EQ(COVString("  x ").TrimLeft().str(), "x ");
  EXPECT_EQ(COVString(" x  ").TrimRight().str(), " x");
  EXPECT_EQ(COVString(Cp(" 区域 ")).Trim().str(), Cp("区域"));
}

TEST(COVString, Replace) {
  COVString path("a\\b\\" + kBackslashTrail + "c");
  // Only the two real separators count. The third 5C is a trail byte, and changing it would turn
  // the character into another one.
  EXPECT_EQ(path.Replace('\\', '/'), 2);
  EXPECT_EQ(path.str(), "a/b/" + kBackslashTrail + "c");

  COVString blanks("a%20b%20%20c%2");
  // The result is the number of replacements. The incomplete "%2" at the end does not match and is
  // kept.
  EXPECT_EQ(blanks.Replace("%20", " "), 3);
  EXPECT_EQ(blanks.str(), "a b  c%2");

  COVString same("abc");
  // An empty sought text matches nowhere and leaves the string alone, while an empty replacement,
  // as below, deletes each match.
  EXPECT_EQ(same.Replace("", "x"), 0);
  EXPECT_EQ(same.Replace("b", ""), 1);
  EXPECT_EQ(same.str(), "ac");
}

TEST(COVString, Delete) {
  COVString s("\\\\?\\C:/x");
  // Delete returns the length that remains, not the number removed. Here both are 4, but the next
  // call removes just "x" and returns 3.
  EXPECT_EQ(s.Delete(0, 4), 4);
  EXPECT_EQ(s.str(), "C:/x");
  EXPECT_EQ(s.Delete(3, 10), 3);
  EXPECT_EQ(s.str(), "C:/");
  // A position past the end or below zero changes nothing and returns the current length. Without
  // a count, one character is deleted.
  EXPECT_EQ(s.Delete(9, 1), 3);
  EXPECT_EQ(s.Delete(-1, 1), 3);
  EXPECT_EQ(s.Delete(1), 2);
  EXPECT_EQ(s.str(), "C/");
}

TEST(COVString, CaseOfAsciiLettersOnly) {
  COVString s("AbC" + kUpperATrail + "Z");
  s.MakeLower();
  EXPECT_EQ(s.str(), "abc" + kUpperATrail + "z");
  EXPECT_EQ(COVString("GET").CompareNoCase("get"), 0);
  EXPECT_EQ(COVString("SetFiles").CompareNoCase("setfiles"), 0);
  EXPECT_NE(COVString("get").CompareNoCase("gets"), 0);
  // By raw bytes "a" (61) would come after "B" (42), so the negative result shows that case is
  // folded before ordering.
  EXPECT_LT(COVString("a").CompareNoCase("B"), 0);
  EXPECT_GT(COVString("c").CompareNoCase("B"), 0);
  // 81 41 and 81 61 are two characters: a trail byte keeps its case.
  EXPECT_NE(COVString(kUpperATrail).CompareNoCase("\x81\x61"), 0);
  EXPECT_EQ(COVString("").CompareNoCase(""), 0);
}

TEST(COVString, Format) {
  COVString s;
  s.Format("%s=%d;%02d;%x;%X", "a", -5, 7, 0x2f3c9e0u, 0x2f3c9e0u);
  EXPECT_EQ(s.str(), "a=-5;07;2f3c9e0;2F3C9E0");
  // The result is 5002 characters long, so Format has to size its storage by the text.
  const std::string long_text(5000, 'x');
  s.Format("[%s]", long_text.c_str());
  EXPECT_EQ(s.str(), "[" + long_text + "]");
  s.Format("%s", "");
  EXPECT_TRUE(s.IsEmpty());
}

TEST(COVString, BufferAccess) {
  COVString s("ab");
  char* buffer = s.GetBuffer(10);
  // GetBuffer(10) leaves room for ten characters and the NUL, hence the size 11 here.
  std::snprintf(buffer, 11, "%s", "0123456789");
  // Without an argument the length is taken up to the first NUL, so the buffer must be terminated
  // before this call. An explicit length, as in the last release, cuts there instead.
  s.ReleaseBuffer();
  EXPECT_EQ(s.str(), "0123456789");
  buffer = s.GetBuffer(4);
  // GetBuffer kept the old text, so a NUL at offset 2 leaves "01".
  buffer[2] = '\0';
  s.ReleaseBuffer();
  EXPECT_EQ(s.str(), "01");
  s.GetBuffer(8);
  s.ReleaseBuffer(1);
  EXPECT_EQ(s.str(), "0");
}

TEST(COVString, BasicsAndOperators) {
  COVString s;
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_STREQ(s.GetString(), "");
  // The cast picks the pointer overload for a bare null, which gives an empty string.
  EXPECT_EQ(COVString(static_cast<const char*>(nullptr)).str(), "");
  EXPECT_EQ(COVString("abcdef", 3).str(), "abc");
  EXPECT_EQ(COVString("abc", -1).str(), "");
  s = "dir";
  s += "/";
  s += COVString("x");
  s += 'y';
  EXPECT_EQ(s.str(), "dir/xy");
  EXPECT_EQ((s + "/Regions.json").str(), "dir/xy/Regions.json");
  EXPECT_EQ(("/" + s).str(), "/dir/xy");
  EXPECT_EQ((s + COVString("!")).str(), "dir/xy!");
  EXPECT_TRUE(s == "dir/xy");
  EXPECT_TRUE(s == COVString("dir/xy"));
  EXPECT_FALSE(s == "dir");
  EXPECT_EQ(s.GetLength(), 6);
  s.Empty();
  EXPECT_TRUE(s.IsEmpty());
  // The explicit length keeps the NUL and the "b" in the source string, and GetLength counts all
  // three bytes.
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(COVString(with_nul).GetLength(), 3);
}

}  // namespace

}  // namespace rfe

// The code-page conversions of whole texts through iconv, which the host
// uses too: GB18030 both ways, ASCII as it stands, and bytes that are no
// character replaced by U+FFFD.
#include <string>

#include <gtest/gtest.h>

#include "platform/code_page.h"

namespace platform {
namespace {

TEST(CodePageTest, ConvertsBothWaysAndReplacesWhatIsNoCharacter) {
  const std::string gb = "\xD1\xDD\xCA\xBE\xCF\xEE\xC4\xBF";  // "演示项目"
  EXPECT_EQ(CodePageToUtf8(gb), "演示项目");
  EXPECT_EQ(Utf8ToCodePage("演示项目"), gb);
  EXPECT_EQ(CodePageToUtf8("plain ascii"), "plain ascii");
  EXPECT_EQ(Utf8ToCodePage("😀"), "\x94\x39\xFC\x36");  // outside code page 936, inside GB18030
  EXPECT_EQ(Utf8ToCodePage("a\xFF" "b"), "a\x84\x31\xA4\x37" "b");
  EXPECT_EQ(CodePageToUtf8("a\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(CodePageToUtf8(std::string(100000, 'x')).size(), 100000u);
}

}  // namespace
}  // namespace platform

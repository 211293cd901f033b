// What the plug-in's code page can hold on the system that runs the tests.
//
// The code page is GB18030, which holds every Unicode character.  A Windows
// system without GB18030 (code page 54936), Wine among them, gives the
// plug-in the Chinese code page 936 instead: the same bytes for every
// character that 936 holds, "?" for every other one, and a few byte
// sequences that GB18030 rejects are characters of 936.  A test that needs
// text outside code page 936, or GB18030's own byte rules, skips itself
// where the system lacks GB18030:
//
//   TEST(Names, KoreanNamesSurvive) {
//     RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE();
//     ...
//   }
#ifndef TESTS_SUPPORT_CODE_PAGE_H_
#define TESTS_SUPPORT_CODE_PAGE_H_

#include <string>

#include <gtest/gtest.h>

#include "platform/orvelfc/string_utils.h"

// True when the plug-in's code page holds every Unicode character (GB18030).
inline bool CodePageHoldsAllUnicode() {
  // U+1F600 and U+D55C, both outside code page 936, in UTF-8.
  const std::string outside_936 = "\xF0\x9F\x98\x80\xED\x95\x9C";
  return OVStringUtils::AnsiToUtf8(OVStringUtils::Utf8ToAnsi(outside_936)) == outside_936;
}

#define RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE()                                                   \
  do {                                                                                                  \
    if (!CodePageHoldsAllUnicode())                                                                     \
      GTEST_SKIP() << "the system lacks code page 54936 (GB18030) and the plug-in's fallback, code page " \
                      "936, cannot hold this test's text";                                              \
  } while (false)

#endif  // TESTS_SUPPORT_CODE_PAGE_H_

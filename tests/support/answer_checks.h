// Checks of what the plug-in wrote through the in-process test host, and the
// small fixtures that most read-path tests share.
//
// Expected texts are written in the tests as UTF-8; Cp() gives the code page
// bytes (GB18030) that the plug-in holds inside.
#ifndef TESTS_SUPPORT_ANSWER_CHECKS_H_
#define TESTS_SUPPORT_ANSWER_CHECKS_H_

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {

// The header block of every JSON answer, written out independently of the
// plug-in's own constant.
inline constexpr char kExpectedJsonHeaders[] =
    "Access-Control-Allow-Origin:*\r\n"
    "Content-Type: application/json;charset=UTF-8\r\n"
    "pragma: no-cache\r\n"
    "cache-control: no-cache\r\n"
    "Expires: 0\r\n"
    "\r\n";
inline constexpr char kEmptyCatalogue[] = R"({"regions":[],"nextId":1})";
inline constexpr char kBadRequestHtml[] = "<H1>400 Bad1 Request</H1>";

// The code page text of a UTF-8 text.
std::string Cp(std::string_view utf8);

// The tag of an answer body, computed here with xxHash itself: XXH3-128 of
// |body| as 32 lower-case hexadecimal digits, quoted.
std::string ExpectedTag(std::string_view body);
// kExpectedJsonHeaders with "ETag: <tag>" before the empty line.
std::string TaggedJsonHeaders(const std::string& tag);
// The value of the answer's "ETag" header line; empty when it has none.
std::string AnsweredTag(const TestRequest& request);

// {"Error":{"ErrorCode":1,"DisplayText":<message>}} with |utf8_message| as a
// JSON string.
std::string ErrorEnvelope(std::string_view utf8_message);

// Exactly: a "200 OK" header with the JSON header block, one synchronous
// write of |body| whose byte count is its length, a done-with-session with
// HSE_STATUS_SUCCESS; nothing else.
::testing::AssertionResult IsJsonAnswer(const TestRequest& request, std::string_view body);
::testing::AssertionResult IsErrorAnswer(const TestRequest& request, std::string_view utf8_message);
// Exactly one call of ovSend400Error with "<H1>400 Bad1 Request</H1>".
::testing::AssertionResult IsBadRequestAnswer(const TestRequest& request);

// The file name of the plug-in library.
#if defined(_WIN32)
inline constexpr char kPluginFileName[] = "RegionFilesExtender.dll";
#else
inline constexpr char kPluginFileName[] = "RegionFilesExtender.so";
#endif

// While alive, the plug-in's code linked into the test takes |directory|
// (UTF-8, as the file system names it) for the directory of the plug-in
// library.
class PluginDirectoryOverride {
 public:
  explicit PluginDirectoryOverride(const std::string& directory);
  ~PluginDirectoryOverride();
  PluginDirectoryOverride(const PluginDirectoryOverride&) = delete;
  PluginDirectoryOverride& operator=(const PluginDirectoryOverride&) = delete;
};

// The names in |directory|, sorted (empty when it is missing).
std::vector<std::string> DirectoryEntries(const std::string& directory);

}  // namespace rfe

#endif  // TESTS_SUPPORT_ANSWER_CHECKS_H_

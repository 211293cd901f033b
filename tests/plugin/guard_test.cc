// The request guard: an exception below the router becomes the crash report
// file in "log" beside the plug-in, the dump, and the 500 answer.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/path_sep.h"
#include "plugin/exports.h"
#include "plugin/request_guard.h"
#include "tests/support/answer_checks.h"
#include "tests/plugin/guard_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {

namespace {

// Each case makes one host callback throw in the middle of an answer, then reads back what the
// guard left: the callbacks, the report's name and its two lines. The table covers an exception
// during the header, the body and the finish of an answer, and during the 400 page of each
// dispatcher.
TEST_F(GuardTest, ExceptionInACallbackGivesTheReportAndThe500Answer) {
  struct Case {
    const char* what;
    std::optional<std::string> path;
    std::optional<std::string> query;
    HostEvent::Kind throw_at;
    // The callback that throws is not counted itself. Throwing at kWrite leaves 1, the header, and
    // with the three callbacks of the 500 answer the request ends with 4 events.
    size_t callbacks_before;  // recorded before the exception
    int position;
    std::string request_text;  // the second line up to " ExInfo:"
  };
  // The position is the last step stored before the exception. The get cases stop at 30209 whether
  // the header, the body or the finish throws, while a get that completes leaves 30211.
  const Case cases[] = {
      {"get answer body", "/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1", HostEvent::kWrite, 1, 30209,
       "/cmd.ovx/delivery/regions/get?prjCode=P1&depot=D1"},
      {"get answer header", "/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1", HostEvent::kHeader, 0, 30209,
       "/cmd.ovx/delivery/regions/get?prjCode=P1&depot=D1"},
      {"get answer finish", "/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1", HostEvent::kDone, 2, 30209,
       "/cmd.ovx/delivery/regions/get?prjCode=P1&depot=D1"},
      {"empty query keeps the ?", "/cmd.ovx/delivery/regions/get", "", HostEvent::kHeader, 0, 30202,
       "/cmd.ovx/delivery/regions/get?"},
      {"no query, no ?", "/cmd.ovx/delivery/regions/get", std::nullopt, HostEvent::kWrite, 1, 30202,
       "/cmd.ovx/delivery/regions/get"},
      {"the raw path, not the normalised one", "\\CMD.OVX\\Delivery\\Regions\\Get%20", "depot=D1&prjCode=P1",
       HostEvent::kWrite, 1, 30209, "\\CMD.OVX\\Delivery\\Regions\\Get%20?depot=D1&prjCode=P1"},
      {"router's 400 page", "/cmd.ovx/delivery/nothing", "a=1", HostEvent::kBadRequest, 0, 99,
       "/cmd.ovx/delivery/nothing?a=1"},
      {"region dispatcher's 400 page", "/cmd.ovx/delivery/regions/nothing", std::nullopt, HostEvent::kBadRequest, 0,
       301, "/cmd.ovx/delivery/regions/nothing"},
      {"file list dispatcher's 400 page", "/orvel.ovx/delivery/projfiles/nothing", std::nullopt,
       HostEvent::kBadRequest, 0, 311, "/orvel.ovx/delivery/projfiles/nothing"},
      {"file list answer", "/orvel.ovx/delivery/projfiles/list/P1", std::nullopt, HostEvent::kWrite, 1, 31204,
       "/orvel.ovx/delivery/projfiles/list/P1"},
      {"missing file list", "/orvel.ovx/delivery/projfiles/list/none", std::nullopt, HostEvent::kHeader, 0, 31201,
       "/orvel.ovx/delivery/projfiles/list/none"},
  };
  // The date and time are the fixture's host clock, 8 March 09:05:02. Both patterns refuse leading
  // zeros but accept a lone 0, and their groups capture the hexadecimal values compared below.
  const std::regex report_name("RegionFilesExtender3_8 090502_([1-9a-f][0-9a-f]*|0)\\.log");
  const std::regex request_line(" ExInfo:0x([1-9A-F][0-9A-F]*|0),0x([1-9A-F][0-9A-F]*|0)\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one log directory, so an earlier case's files would break the counts of one
    // report and two entries.
    ClearLog();

    TestRequest request(c.path, c.query);
    // The exception comes only once, so the 500 answer can use the same kind of callback again and
    // get through.
    ThrowOnce(request, c.throw_at);
    EXPECT_TRUE(ovProcessRequest(request.block()));
    EXPECT_EQ(request.events().size(), c.callbacks_before + 3);
    EXPECT_TRUE(EndsWith500Answer(request));

    const std::vector<std::string> reports = Reports();
    // This has to stop the test on failure, because reports[0] is read next.
    ASSERT_EQ(reports.size(), 1u);
    std::smatch name;
    ASSERT_TRUE(std::regex_match(reports[0], name, report_name)) << reports[0];
    const std::string report = ReadFileBytes(LogFile(reports[0]));
    const std::string first_line = Cp("TransData异常错误，错误位置: " + std::to_string(c.position) + "\r\n");
    // A report shorter than the first line stops here. Otherwise the substr below could start past
    // the end and throw std::out_of_range; the check of the request text protects the tail in the
    // same way.
    ASSERT_EQ(report.substr(0, first_line.size()), first_line);
    const std::string second_line = report.substr(first_line.size());
    ASSERT_EQ(second_line.substr(0, c.request_text.size()), c.request_text);
    std::smatch ex_info;
    const std::string tail = second_line.substr(c.request_text.size());
    ASSERT_TRUE(std::regex_match(tail, ex_info, request_line)) << tail;
    // The name carries the low bits of the exception information's address
    // in lower case, the report's first ExInfo value in upper case.
    std::string upper = name[1].str();
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF. Digits stay as they are, so "ab0" becomes "AB0".
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(upper, ex_info[1].str());
    // The foundation library's dump lies beside the report.
    EXPECT_EQ(DirectoryEntries(LogDir()).size(), 2u);
  }
}

TEST_F(GuardTest, ReportNameCarriesMonthAndDayWithoutAndTheTimeWithLeadingZeros) {
  struct Case {
    int month, day, hour, minute, second;
    const char* stamp;
  };
  const Case cases[] = {
      {3, 8, 9, 5, 2, "3_8 090502"},
      {12, 31, 23, 59, 59, "12_31 235959"},
      {1, 1, 0, 0, 0, "1_1 000000"},
      {10, 20, 10, 20, 30, "10_20 102030"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    ClearLog();
    // This replaces the fixture's clock. The year differs from the fixture's too, but has no place
    // in the expected name.
    SetHostTime(1999, c.month, c.day, c.hour, c.minute, c.second);
    TestRequest request("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
    ThrowOnce(request, HostEvent::kWrite);
    ovProcessRequest(request.block());
    const std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(std::regex_match(reports[0], std::regex(std::string("RegionFilesExtender") + c.stamp +
                                                        "_[0-9a-f]+\\.log")))
        << reports[0];
  }
}

// The last three throwers use types not derived from std::exception, so a guard that caught only
// that base would let them out. Reports are not counted here, so the log need not be cleared
// between rounds.
TEST_F(GuardTest, EveryKindOfExceptionIsCaught) {
  struct Custom {};
  const std::function<void()> throwers[] = {
      [] { throw std::runtime_error("runtime"); },
      [] { throw std::bad_alloc(); },
      [] { throw 7; },
      [] { throw Custom{}; },
      [] { throw "a C string"; },
  };
  for (size_t i = 0; i < std::size(throwers); ++i) {
    SCOPED_TRACE(i);
    TestRequest request("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
    bool thrown = false;
    request.on_callback = [&](HostEvent::Kind k) {
      if (k == HostEvent::kWrite && !thrown) {
        // The flag must be set before the throw, since nothing after it runs. Left false, it would
        // make the body of the 500 answer throw as well.
        thrown = true;
        throwers[i]();
      }
    };
    EXPECT_TRUE(ovProcessRequest(request.block()));
    EXPECT_TRUE(EndsWith500Answer(request));
  }
}

TEST_F(GuardTest, WithoutLogDirectoryNoReportButThe500Answer) {
  std::filesystem::remove_all(LogDir());
  TestRequest request("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
  ThrowOnce(request, HostEvent::kWrite);
  EXPECT_TRUE(ovProcessRequest(request.block()));
  EXPECT_TRUE(EndsWith500Answer(request));
  // Only the fixture's own entries remain: the guard neither creates the missing log directory nor
  // puts a report or dump beside the plug-in instead.
  EXPECT_EQ(DirectoryEntries(plugin_dir_), (std::vector<std::string>{"datasource.json", "pub"}));
}

// A failure of the 500 answer itself does not leave the plug-in.
TEST_F(GuardTest, ExceptionWhileAnswering500StaysInside) {
  TestRequest request("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
  request.on_callback = [](HostEvent::Kind) { throw std::runtime_error("every callback fails"); };
  // It starts as false, so the check below passes only if the call returned true.
  bool result = false;
  EXPECT_NO_THROW(result = ovProcessRequest(request.block()));
  EXPECT_TRUE(result);
  // The report of the first exception is still written, and the failing 500 answer adds no second
  // report file.
  EXPECT_EQ(Reports().size(), 1u);
}

// A plug-in directory too long for the 512-byte working buffer: whatever
// the report does, nothing is written beyond the buffer and 500 goes out.
TEST_F(GuardTest, OverlongPluginPathStillAnswers500) {
  // Each round adds 61 characters to the 6 of "plugin", so the loop ends after eight rounds at
  // 494. With "/log/" and a report name of more than 34 characters the path passes 512 even
  // without the temporary directory in front.
  std::string deep = "plugin";
  while (deep.size() < 480) deep += "/" + std::string(60, 'd');
  const std::string deep_dir = dir_.MakeDir(deep);
  // The log directory exists, so only the length of the path can get in the way of the report.
  dir_.MakeDir(deep + "/log");
  PluginDirectoryOverride deep_override(deep_dir);
  TestRequest request("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
  ThrowOnce(request, HostEvent::kWrite);
  EXPECT_TRUE(ovProcessRequest(request.block()));
  EXPECT_TRUE(EndsWith500Answer(request));
}

// The tests' temporary directory goes with everything in it, a tree as deep
// as the one above too (longer than Windows' short path limit).
TEST(TempDirTest, ADeepTreeGoesWithTheDirectory) {
  // The path is copied out of the block because the TempDir is already destroyed when it is
  // checked.
  std::string root;
  {
    TempDir dir;
    root = dir.path();
    std::string deep = "plugin";
    while (deep.size() < 480) deep += "/" + std::string(60, 'd');
    // No MakeDir comes first, so WriteFile has to create the whole chain of parent directories.
    dir.WriteFile(deep + "/log/report.log", "report");
    // Without this check the test could pass although the deep tree had never been made.
    ASSERT_TRUE(PathExists(root + "/" + deep + "/log/report.log"));
  }
  EXPECT_FALSE(PathExists(root));
}

}  // namespace

}  // namespace rfe

// The request guard of the plug-in DLL: a hardware fault or a C++ exception
// in a host callback inside a request gives the crash report and the 500
// answer, and the next request is served.
#include <cctype>
#include <filesystem>
#include <memory>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/orvelfc/string_utils.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/windows/plugin_copy.h"

namespace rfe {

namespace fs = std::filesystem;

namespace {

constexpr char kCatalogue[] = R"({"regions":[{"name":"R","dir":0,"id":1,"files":[]}],"nextId":2})";
constexpr char kGetPath[] = "/cmd.ovx/delivery/regions/get";
constexpr char kGetQuery[] = "prjCode=P1&depot=D1";
constexpr char kExceptionBody[] = "<H1>RegionFilesExtender Exception Error!!!</H1>";

// What goes wrong in the host callback.  The null-pointer accesses are the
// hardware faults that this test is about: Windows raises them as access
// violations, which the guard's structured exception handler catches.
void ReadThroughNull() {
  static volatile int* volatile null_pointer = nullptr;
  const int value = *null_pointer;
  static_cast<void>(value);
}
void WriteThroughNull() {
  static volatile int* volatile null_pointer = nullptr;
  *null_pointer = 1;
}
void ThrowStdException() { throw std::runtime_error("raised by the host"); }
void ThrowInt() { throw 7; }

struct FailureCase {
  const char* what;
  void (*fail)();
  const char* dump_code;  // as the exception dump names the exception
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.what; }

const FailureCase kFailures[] = {
    {"ReadThroughNull", ReadThroughNull, "exception code: 0xC0000005 (access violation)"},
    {"WriteThroughNull", WriteThroughNull, "exception code: 0xC0000005 (access violation)"},
    {"ThrowStdException", ThrowStdException, "exception code: 0x20474343 (C++ exception)"},
    {"ThrowInt", ThrowInt, "exception code: 0x20474343 (C++ exception)"},
};

std::vector<std::string> FilesIn(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(PathFromUtf8(directory), error)) {
    names.push_back(Utf8FromPath(entry.path().filename()));
  }
  return names;
}

class FaultGuardTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  FaultGuardTest() : plugin_(dir_.path() + "/plugin") {
    ResetTestHost();
    SetHostTime(2026, 3, 8, 9, 5, 2);
    dir_.MakeDir("plugin/log");
    dir_.WriteFile("depot/P1/Regions.json", kCatalogue);
    SetHostDepot("D1", OVStringUtils::Utf8ToAnsi(dir_.path() + "\\depot"));
  }

  std::string LogDir() const { return dir_.path() + "/plugin/log"; }

  // A get whose host callbacks call |fail| the first |failing_calls| times.
  std::unique_ptr<TestRequest> FailingGet(void (*fail)(), int failing_calls) {
    auto request = std::make_unique<TestRequest>(kGetPath, kGetQuery);
    request->on_callback = [fail, failing_calls, calls = 0](HostEvent::Kind) mutable {
      if (calls++ < failing_calls) fail();
    };
    return request;
  }

  TempDir dir_;
  PluginCopy plugin_;
};

TEST_P(FaultGuardTest, CrashReportAnd500AnswerThenTheNextRequestIsServed) {
  ASSERT_TRUE(plugin_.Loaded());
  const FailureCase& failure = GetParam();

  // The first callback of the answer, its header, fails.
  auto request = FailingGet(failure.fail, 1);
  EXPECT_TRUE(plugin_.CallProcessRequest(request->block()));
  const std::vector<HostEvent>& events = request->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, HostEvent::kHeader);
  EXPECT_EQ(events[0].status, "500 Internal Server Error");
  EXPECT_EQ(events[0].text, "Content-Type: text/html\r\n\r\n");
  EXPECT_EQ(events[1].kind, HostEvent::kWrite);
  EXPECT_EQ(events[1].text, kExceptionBody);
  EXPECT_EQ(events[1].byte_count, std::string(kExceptionBody).size());
  EXPECT_EQ(events[1].flags, static_cast<DWORD>(HSE_IO_SYNC));
  EXPECT_EQ(events[2].kind, HostEvent::kDone);
  EXPECT_EQ(events[2].flags, static_cast<DWORD>(HSE_STATUS_SUCCESS));

  // The report beside the DLL: named after the host's time and the exception
  // record; the request's last step (router 3, get 02, step 09: the answer)
  // and the request line.
  std::vector<std::string> reports, dumps;
  for (const std::string& name : FilesIn(LogDir())) {
    (name.rfind("RegionFilesExtender_dump_", 0) == 0 ? dumps : reports).push_back(name);
  }
  ASSERT_EQ(reports.size(), 1u);
  std::smatch name;
  ASSERT_TRUE(std::regex_match(reports[0], name, std::regex("RegionFilesExtender3_8 090502_([0-9a-f]+)\\.log")))
      << reports[0];
  std::string info_hex = name[1].str();
  for (char& c : info_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string report = ReadFileBytes(LogDir() + "/" + reports[0]);
  const std::string first_line = OVStringUtils::Utf8ToAnsi("TransData异常错误，错误位置: 30209\r\n");
  ASSERT_EQ(report.substr(0, first_line.size()), first_line);
  EXPECT_TRUE(std::regex_match(report.substr(first_line.size()),
                               std::regex(std::string(kGetPath) + "\\?" + kGetQuery + " ExInfo:0x" + info_hex +
                                          ",0x[0-9A-F]+\n")))
      << report;

  // The foundation library's dump names the exception.
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_NE(ReadFileBytes(LogDir() + "/" + dumps[0]).find(failure.dump_code), std::string::npos);

  TestRequest next(kGetPath, kGetQuery);
  EXPECT_TRUE(plugin_.CallProcessRequest(next.block()));
  EXPECT_EQ(next.Status(), "200 OK");
  EXPECT_EQ(next.Body(), kCatalogue);
  EXPECT_TRUE(next.Finished());
}

// When the 500 answer fails as well, the answer ends there, nothing leaves
// the plug-in, only the first failure is reported, and the next request is
// served.
TEST_P(FaultGuardTest, FailureWhileAnsweringTheFailureIsDropped) {
  ASSERT_TRUE(plugin_.Loaded());
  auto request = FailingGet(GetParam().fail, 2);  // the 200 header, then the 500 header
  EXPECT_TRUE(plugin_.CallProcessRequest(request->block()));
  EXPECT_TRUE(request->events().empty());
  std::vector<std::string> reports;
  for (const std::string& name : FilesIn(LogDir())) {
    if (name.rfind("RegionFilesExtender_dump_", 0) != 0) reports.push_back(name);
  }
  EXPECT_EQ(reports.size(), 1u);

  TestRequest next(kGetPath, kGetQuery);
  EXPECT_TRUE(plugin_.CallProcessRequest(next.block()));
  EXPECT_EQ(next.Body(), kCatalogue);
}

INSTANTIATE_TEST_SUITE_P(Failures, FaultGuardTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.what; });

}  // namespace

}  // namespace rfe

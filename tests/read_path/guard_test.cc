// The request guard: an exception below the router becomes the crash report
// file in "log" beside the plug-in, the dump, and the 500 answer.
#include <sys/mman.h>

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

#include "plugin/exports.h"
#include "plugin/request_guard.h"
#include "tests/read_path/answer_checks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

// Makes the host callbacks of a request throw and checks what ovProcessRequest leaves behind. A
// hook in TestRequest::on_callback throws while the plug-in answers; the guard then writes a
// report and a dump into the log directory and answers 500 through the same callbacks, which is
// why the hooks usually throw once and then let calls pass. The fixture fixes the host's clock, so
// report names can be foretold, and sets up a depot and a file list so that requests get as far as
// answering. Two tests call WriteCrashReport directly to control the addresses it prints.
constexpr char k500Headers[] = "Content-Type: text/html\r\n\r\n";
constexpr char k500Body[] = "<H1>RegionFilesExtender Exception Error!!!</H1>";

// "%x" writes no leading zeros: 0xab0 gives "ab0" and 0 gives "0". Eight digits are the most a
// 32-bit value needs.
std::string LowerHex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", value);
  return text;
}

std::string UpperHex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%X", value);
  return text;
}

// Drops the upper half of a 64-bit address: 0x300000ab0 gives 0xab0. Two objects exactly 4 GiB
// apart would look the same.
std::uint32_t Low32(const void* address) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
}

// The 500 answer is the last three callbacks of the request.
::testing::AssertionResult EndsWith500Answer(const TestRequest& request) {
  const std::vector<HostEvent>& e = request.events();
  // Must come first: with fewer than three events the unsigned size() - 3 would wrap round.
  if (e.size() < 3) return ::testing::AssertionFailure() << "only " << e.size() << " callbacks";
  const HostEvent& header = e[e.size() - 3];
  const HostEvent& write = e[e.size() - 2];
  const HostEvent& done = e[e.size() - 1];
  if (header.kind != HostEvent::kHeader || header.status != "500 Internal Server Error" ||
      header.text != k500Headers) {
    return ::testing::AssertionFailure() << "header [" << header.status << "] [" << header.text << "]";
  }
  // sizeof counts the closing NUL of the literal, which is not sent, hence the 1 taken off.
  if (write.kind != HostEvent::kWrite || write.text != k500Body || write.byte_count != sizeof(k500Body) - 1 ||
      write.flags != HSE_IO_SYNC) {
    return ::testing::AssertionFailure() << "body [" << write.text << "] count " << write.byte_count;
  }
  if (done.kind != HostEvent::kDone || done.flags != HSE_STATUS_SUCCESS) {
    return ::testing::AssertionFailure() << "not finished with success";
  }
  return ::testing::AssertionSuccess();
}

// Makes the request's |kind| callback throw once.
void ThrowOnce(TestRequest& request, HostEvent::Kind kind) {
  // on_callback outlives this function and std::function copies what it holds, so the flag is
  // shared on the heap. It is set before the throw; otherwise the 500 answer, which uses the same
  // kinds of callback, would throw as well.
  auto thrown = std::make_shared<bool>(false);
  request.on_callback = [kind, thrown](HostEvent::Kind k) {
    if (k == kind && !*thrown) {
      *thrown = true;
      throw std::runtime_error("thrown by the test host");
    }
  };
}

// A plug-in directory with a log directory, a depot D1 whose project P1 has
// a catalogue, and a publish depot whose project p1 has a file list.
class GuardTest : public ::testing::Test {
 protected:
  GuardTest() : plugin_dir_(dir_.MakeDir("plugin")), override_(plugin_dir_) {
    ResetTestHost();
    // This moment appears as "3_8 090502" in the report names.
    SetHostTime(2026, 3, 8, 9, 5, 2);
    dir_.MakeDir("plugin/log");
    dir_.WriteFile("depot/P1/Regions.json", R"({"regions":[],"nextId":4})");
    SetHostDepot("D1", dir_.path() + "/depot");
    dir_.WriteFile("plugin/datasource.json", R"({"depots":{"publish":"pub"}})");
    // Lower-case because the command lower-cases the project: a request for P1 looks for p1.
    dir_.WriteFile("plugin/pub/p1/KWQZPData/OrvelQZPFiles.json", R"({"files":[]})");
  }

  std::string LogDir() const { return plugin_dir_ + "/log"; }

  // The names of the files in the log directory that are crash reports.
  std::vector<std::string> Reports() const {
    std::vector<std::string> reports;
    for (const std::string& name : DirectoryEntries(LogDir())) {
      // rfind with position 0 tests the prefix alone. The dump beside a report does not match, so
      // one crash counts once.
      if (name.rfind("RegionFilesExtender", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log") {
        reports.push_back(name);
      }
    }
    return reports;
  }

  TempDir dir_;
  std::string plugin_dir_;
  PluginDirectoryOverride override_;
};

TEST_F(GuardTest, ExceptionInACallbackGivesTheReportAndThe500Answer) {
  struct Case {
    const char* what;
    std::optional<std::string> path;
    std::optional<std::string> query;
    HostEvent::Kind throw_at;
    size_t callbacks_before;  // recorded before the exception
    int position;
    std::string request_text;  // the second line up to " ExInfo:"
  };
  // A callback that throws is not recorded: failing at the body leaves one earlier event, the
  // header, and the 500 answer adds three, making four. The position tells how far the request had
  // come: a get with both parameters reaches 30209, one without them stops at 30202. The request
  // text is the client's own, with its case, backslashes and %20.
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
  // The alternatives admit a single 0 but no other number that starts with 0. The space and the
  // missing padding of month and day are part of the name.
  const std::regex report_name("RegionFilesExtender3_8 090502_([1-9a-f][0-9a-f]*|0)\\.log");
  const std::regex request_line(" ExInfo:0x([1-9A-F][0-9A-F]*|0),0x([1-9A-F][0-9A-F]*|0)\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's files, so that the counts below hold for this case alone.
    for (const std::string& name : DirectoryEntries(LogDir())) std::remove((LogDir() + "/" + name).c_str());

    TestRequest request(c.path, c.query);
    ThrowOnce(request, c.throw_at);
    EXPECT_TRUE(ovProcessRequest(request.block()));
    EXPECT_EQ(request.events().size(), c.callbacks_before + 3);
    EXPECT_TRUE(EndsWith500Answer(request));

    const std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    // An smatch points into the string it matched, so reports must stay unchanged until name[1] is
    // read below.
    std::smatch name;
    ASSERT_TRUE(std::regex_match(reports[0], name, report_name)) << reports[0];
    const std::string report = ReadFileBytes(LogDir() + "/" + reports[0]);
    const std::string first_line = Cp("TransData异常错误，错误位置: " + std::to_string(c.position) + "\r\n");
    // Stops the test when the report is too short; the substr that follows would throw past the
    // end.
    ASSERT_EQ(report.substr(0, first_line.size()), first_line);
    const std::string second_line = report.substr(first_line.size());
    ASSERT_EQ(second_line.substr(0, c.request_text.size()), c.request_text);
    std::smatch ex_info;
    const std::string tail = second_line.substr(c.request_text.size());
    ASSERT_TRUE(std::regex_match(tail, ex_info, request_line)) << tail;
    // The name carries the low bits of the exception information's address
    // in lower case, the report's first ExInfo value in upper case.
    std::string upper = name[1].str();
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The second ExInfo value is checked for form alone here; ReportBytesForEachKindOfRequestLine
    // compares it with the address of the context.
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
    for (const std::string& name : DirectoryEntries(LogDir())) std::remove((LogDir() + "/" + name).c_str());
    SetHostTime(1999, c.month, c.day, c.hour, c.minute, c.second);
    TestRequest request("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
    ThrowOnce(request, HostEvent::kWrite);
    ovProcessRequest(request.block());
    const std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    // The stamp holds no characters with a special meaning in a regular expression, so it can be
    // pasted into the pattern.
    EXPECT_TRUE(std::regex_match(reports[0], std::regex(std::string("RegionFilesExtender") + c.stamp +
                                                        "_[0-9a-f]+\\.log")))
        << reports[0];
  }
}

// WriteCrashReport called with records at known addresses: the whole name
// and every byte of the file are known.
TEST_F(GuardTest, ReportBytesForEachKindOfRequestLine) {
  struct Case {
    const char* what;
    std::optional<std::string> path;
    std::optional<std::string> query;
    std::string request_text;  // empty: no second line
  };
  // Without a path the whole second line is left out, the ExInfo values included, even if there is
  // a query. An empty query still adds its "?", which tells it from no query.
  const Case cases[] = {
      {"path and query", "/cmd.ovx/delivery/regions/get", "depot=d1&prjCode=p1",
       "/cmd.ovx/delivery/regions/get?depot=d1&prjCode=p1"},
      {"empty query", "/cmd.ovx/delivery/regions/get", "", "/cmd.ovx/delivery/regions/get?"},
      {"no query", "/a/b", std::nullopt, "/a/b"},
      {"no path", std::nullopt, "depot=d1", ""},
      {"code page bytes kept", Cp("/路径"), Cp("名=值"), Cp("/路径") + "?" + Cp("名=值")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : DirectoryEntries(LogDir())) std::remove((LogDir() + "/" + name).c_str());
    TestRequest request(c.path, c.query);
    int position = 30207;
    CrashContext context{request.block(), &position};
    EXCEPTION_RECORD record{};
    record.TypeName = "test";
    record.Message = "direct call";
    EXCEPTION_POINTERS info{&record, nullptr};
    EXPECT_EQ(WriteCrashReport(&info, &context), kExecuteHandler);

    const std::string name = "RegionFilesExtender3_8 090502_" + LowerHex(Low32(&info)) + ".log";
    // "TransData异常错误，错误位置: " in GB18030.
    std::string expected = "TransData\xD2\xEC\xB3\xA3\xB4\xED\xCE\xF3\xA3\xAC\xB4\xED\xCE\xF3\xCE\xBB\xD6\xC3: 30207\r\n";
    // The first line ends in CR LF and this one in LF alone.
    if (!c.request_text.empty()) {
      expected += c.request_text + " ExInfo:0x" + UpperHex(Low32(&info)) + ",0x" + UpperHex(Low32(&context)) + "\n";
    }
    EXPECT_EQ(ReadFileBytes(LogDir() + "/" + name), expected);
    EXPECT_TRUE(request.events().empty()) << "the report itself sends nothing";
  }
}

// Records placed where the low 32 bits of their addresses are small and
// hold letters: the name has them in lower case without leading zeros, the
// request line in upper case without leading zeros.
TEST_F(GuardTest, ReportHexHasNoLeadingZerosAndItsCase) {
  constexpr size_t kPage = 4096;
  void* page = MAP_FAILED;
  // Far from one another, so that one of them is free whatever the
  // sanitizer in use has reserved.
  const std::uintptr_t candidates[] = {0x300000000, 0x5500000000, 0x100000000000, 0x200000000000,
                                       0x300000000000, 0x500000000000, 0x600000000000};
  for (const std::uintptr_t candidate : candidates) {
    // MAP_FIXED_NOREPLACE asks for exactly this address and fails rather than replace what lies
    // there. A kernel that does not know the flag may treat the address as a hint, so the result
    // is checked before it is used.
    page = mmap(reinterpret_cast<void*>(candidate), kPage, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (page != MAP_FAILED && Low32(page) == 0) break;
    // A page elsewhere goes back before the next try, and page is set to MAP_FAILED again so that
    // the check after the loop sees whether a candidate worked.
    if (page != MAP_FAILED) munmap(page, kPage);
    page = MAP_FAILED;
  }
  if (page == MAP_FAILED) GTEST_SKIP() << "no page at a 4 GiB boundary";
  auto* base = static_cast<char*>(page);
  // The page starts at a multiple of 4 GiB, so the offset is all that remains in the low 32 bits:
  // ab0 here, c8 for the context. Both offsets also suit the alignment of pointers.
  auto* info = new (base + 0xab0) EXCEPTION_POINTERS{};
  auto* context = new (base + 0x0c8) CrashContext{};
  EXCEPTION_RECORD record{};
  info->ExceptionRecord = &record;

  TestRequest request("/p", "q");
  int position = 1;
  context->request = request.block();
  context->errorPosition = &position;
  WriteCrashReport(info, context);
  // From here on info and context point nowhere; the check below uses constants.
  munmap(page, kPage);

  EXPECT_EQ(ReadFileBytes(LogDir() + "/RegionFilesExtender3_8 090502_ab0.log"),
            Cp("TransData异常错误，错误位置: 1\r\n") + "/p?q ExInfo:0xAB0,0xC8\n");
}

TEST_F(GuardTest, EveryKindOfExceptionIsCaught) {
  // Shares no base with std::exception, as the int and the C string do not, so a handler for
  // std::exception alone would miss three of these.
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
        thrown = true;
        throwers[i]();
      }
    };
    EXPECT_TRUE(ovProcessRequest(request.block()));
    EXPECT_TRUE(EndsWith500Answer(request));
  }
}

TEST_F(GuardTest, DumpHoldsTheExceptionMessage) {
  TestRequest request("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
  request.on_callback = [](HostEvent::Kind k) {
    // Throws at every header callback, so the header of the 500 answer fails too.
    if (k == HostEvent::kHeader) throw std::runtime_error("a message to find in the dump");
  };
  ovProcessRequest(request.block());
  int dumps = 0;
  for (const std::string& name : DirectoryEntries(LogDir())) {
    const std::string bytes = ReadFileBytes(LogDir() + "/" + name);
    if (bytes.find("a message to find in the dump") != std::string::npos) ++dumps;
  }
  // The message stands in one file, the dump; the report does not repeat it, and the second
  // exception does not add another.
  EXPECT_EQ(dumps, 1);
}

TEST_F(GuardTest, WithoutLogDirectoryNoReportButThe500Answer) {
  std::filesystem::remove_all(LogDir());
  TestRequest request("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
  ThrowOnce(request, HostEvent::kWrite);
  EXPECT_TRUE(ovProcessRequest(request.block()));
  EXPECT_TRUE(EndsWith500Answer(request));
  // The exact listing shows that no log directory was made again and that nothing was written
  // beside the plug-in's own files.
  EXPECT_EQ(DirectoryEntries(plugin_dir_), (std::vector<std::string>{"datasource.json", "pub"}));
}

// A failure of the 500 answer itself does not leave the plug-in.
TEST_F(GuardTest, ExceptionWhileAnswering500StaysInside) {
  TestRequest request("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
  request.on_callback = [](HostEvent::Kind) { throw std::runtime_error("every callback fails"); };
  bool result = false;
  EXPECT_NO_THROW(result = ovProcessRequest(request.block()));
  EXPECT_TRUE(result);
  // The exception from the 500 answer does not make a second report.
  EXPECT_EQ(Reports().size(), 1u);
}

// A plug-in directory too long for the 512-byte working buffer: whatever
// the report does, nothing is written beyond the buffer and 500 goes out.
TEST_F(GuardTest, OverlongPluginPathStillAnswers500) {
  // Starts at 6 characters and grows by 61 until it reaches 494, before the temporary directory's
  // own path is put in front. With "/log/" and the report's name added, that exceeds 512.
  std::string deep = "plugin";
  while (deep.size() < 480) deep += "/" + std::string(60, 'd');
  const std::string deep_dir = dir_.MakeDir(deep);
  dir_.MakeDir(deep + "/log");
  PluginDirectoryOverride deep_override(deep_dir);
  TestRequest request("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
  ThrowOnce(request, HostEvent::kWrite);
  EXPECT_TRUE(ovProcessRequest(request.block()));
  EXPECT_TRUE(EndsWith500Answer(request));
}

}  // namespace

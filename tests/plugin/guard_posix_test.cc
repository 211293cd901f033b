// The request guard's crash report and dump from what only the POSIX build
// has: its exception record carries the C++ exception's type and message,
// which the dump writes out, and records mapped at chosen addresses.
#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "plugin/exports.h"
#include "plugin/request_guard.h"
#include "tests/support/answer_checks.h"
#include "tests/plugin/guard_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {

namespace {

// WriteCrashReport called with records at known addresses: the whole name
// and every byte of the file are known.
TEST_F(GuardTest, ReportBytesForEachKindOfRequestLine) {
  struct Case {
    const char* what;
    std::optional<std::string> path;
    std::optional<std::string> query;
    std::string request_text;  // empty: no second line
  };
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
    ClearLog();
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
    if (!c.request_text.empty()) {
      expected += c.request_text + " ExInfo:0x" + UpperHex(Low32(&info)) + ",0x" + UpperHex(Low32(&context)) + "\n";
    }
    EXPECT_EQ(ReadFileBytes(LogFile(name)), expected);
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
    page = mmap(reinterpret_cast<void*>(candidate), kPage, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (page != MAP_FAILED && Low32(page) == 0) break;
    if (page != MAP_FAILED) munmap(page, kPage);
    page = MAP_FAILED;
  }
  if (page == MAP_FAILED) GTEST_SKIP() << "no page at a 4 GiB boundary";
  auto* base = static_cast<char*>(page);
  auto* info = new (base + 0xab0) EXCEPTION_POINTERS{};
  auto* context = new (base + 0x0c8) CrashContext{};
  EXCEPTION_RECORD record{};
  info->ExceptionRecord = &record;

  TestRequest request("/p", "q");
  int position = 1;
  context->request = request.block();
  context->errorPosition = &position;
  WriteCrashReport(info, context);
  munmap(page, kPage);

  EXPECT_EQ(ReadFileBytes(LogFile("RegionFilesExtender3_8 090502_ab0.log")),
            Cp("TransData异常错误，错误位置: 1\r\n") + "/p?q ExInfo:0xAB0,0xC8\n");
}

// The POSIX dump carries the C++ exception's message, which the POSIX
// exception record holds.
TEST_F(GuardTest, DumpHoldsTheExceptionMessage) {
  TestRequest request("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
  request.on_callback = [](HostEvent::Kind k) {
    if (k == HostEvent::kHeader) throw std::runtime_error("a message to find in the dump");
  };
  ovProcessRequest(request.block());
  int dumps = 0;
  for (const std::string& name : DirectoryEntries(LogDir())) {
    const std::string bytes = ReadFileBytes(LogFile(name));
    if (bytes.find("a message to find in the dump") != std::string::npos) ++dumps;
  }
  EXPECT_EQ(dumps, 1);
}

}  // namespace

}  // namespace rfe

// The fixture and checks that the request guard's tests share: a plug-in
// directory with a log directory and data to answer from, the 500 answer,
// and the hexadecimal forms of an address that a crash report carries.
#ifndef TESTS_PLUGIN_GUARD_FIXTURE_H_
#define TESTS_PLUGIN_GUARD_FIXTURE_H_

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/isapi.h"
#include "platform/path_sep.h"
#include "tests/support/answer_checks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {

inline constexpr char k500Headers[] = "Content-Type: text/html\r\n\r\n";
inline constexpr char k500Body[] = "<H1>RegionFilesExtender Exception Error!!!</H1>";

inline std::string LowerHex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", value);
  return text;
}

inline std::string UpperHex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%X", value);
  return text;
}

inline std::uint32_t Low32(const void* address) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
}

// The 500 answer is the last three callbacks of the request.
inline ::testing::AssertionResult EndsWith500Answer(const TestRequest& request) {
  const std::vector<HostEvent>& e = request.events();
  if (e.size() < 3) return ::testing::AssertionFailure() << "only " << e.size() << " callbacks";
  const HostEvent& header = e[e.size() - 3];
  const HostEvent& write = e[e.size() - 2];
  const HostEvent& done = e[e.size() - 1];
  if (header.kind != HostEvent::kHeader || header.status != "500 Internal Server Error" ||
      header.text != k500Headers) {
    return ::testing::AssertionFailure() << "header [" << header.status << "] [" << header.text << "]";
  }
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
inline void ThrowOnce(TestRequest& request, HostEvent::Kind kind) {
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
    SetHostTime(2026, 3, 8, 9, 5, 2);
    dir_.MakeDir("plugin/log");
    dir_.WriteFile("depot/P1/Regions.json", R"({"regions":[],"nextId":4})");
    SetHostDepot("D1", dir_.path() + "/depot");
    dir_.WriteFile("plugin/datasource.json", R"({"depots":{"publish":"pub"}})");
    dir_.WriteFile("plugin/pub/p1/KWQZPData/OrvelQZPFiles.json", R"({"files":[]})");
  }

  std::string LogDir() const { return plugin_dir_ + OV_PATH_SEP_STR "log"; }
  std::string LogFile(const std::string& name) const { return LogDir() + OV_PATH_SEP_STR + name; }

  // Empties the log directory.
  void ClearLog() const {
    for (const std::string& name : DirectoryEntries(LogDir())) {
      std::error_code ignored;
      std::filesystem::remove(PathFromUtf8(LogFile(name)), ignored);
    }
  }

  // The names of the files in the log directory that are crash reports.
  std::vector<std::string> Reports() const {
    std::vector<std::string> reports;
    for (const std::string& name : DirectoryEntries(LogDir())) {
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

}  // namespace rfe

#endif  // TESTS_PLUGIN_GUARD_FIXTURE_H_

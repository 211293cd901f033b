// The exported functions as the host calls them, and the log line format.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/exports.h"
#include "common/plugin_log.h"
#include "tests/support/answer_checks.h"
#include "tests/support/test_host.h"

namespace rfe {

namespace {

// "RegionFilesExtender" and the full-width colon U+FF1A in the code page.
const std::string kLogPrefix = "RegionFilesExtender\xA3\xBA";

TEST(Exports, ApiVersionIsOne) { EXPECT_EQ(ovGetApiVersion(), 1); }

TEST(Exports, EntryPointLogsItsCallAndTheApplicationEvent) {
  struct Case {
    int type;
    std::vector<std::string> lines;
  };
  // Types 1 and 2 add a second line for the application event. The remaining values, a negative
  // one included, log the call alone, and the entry point returns true for all five.
  const Case cases[] = {
      {1, {kLogPrefix + "ovEntryPoint\n", kLogPrefix + "InitApplication\n"}},
      {2, {kLogPrefix + "ovEntryPoint\n", kLogPrefix + "ExitApplication\n"}},
      {0, {kLogPrefix + "ovEntryPoint\n"}},
      {3, {kLogPrefix + "ovEntryPoint\n"}},
      {-1, {kLogPrefix + "ovEntryPoint\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The reset gives each case an empty log, so the comparison below covers the complete list of
    // lines and their order.
    ResetTestHost();
    EXPECT_TRUE(ovEntryPoint(c.type));
    EXPECT_EQ(HostLogLines(), c.lines);
  }
}

TEST(PluginLog, OneCallWithPrefixMessageAndLineFeed) {
  struct Case {
    std::string message;
    std::string line;
  };
  const Case cases[] = {
      {"abc", kLogPrefix + "abc\n"},
      {"", kLogPrefix + "\n"},
      // Code page text passes through untouched.
      {Cp("创建Regions.json！"), kLogPrefix + Cp("创建Regions.json！") + "\n"},
  };
  for (const Case& c : cases) {
    ResetTestHost();
    PluginLog(c.message.c_str());
    // The expected list has one element, so prefix, message and line feed must reach the host
    // joined in a single call. An empty message still produces a line.
    EXPECT_EQ(HostLogLines(), std::vector<std::string>{c.line});
  }
}

TEST(Exports, DeclinedRequestsSendAndLogNothing) {
  // A missing path and an empty one are separate cases. The others are near misses:
  // "/cmd.ovx/delivery" has no command part, and "/cmd.ovx/deliveryregions/get" lacks the slash
  // after "delivery".
  const std::optional<std::string> paths[] = {std::nullopt, "", "/", "/index.html", "/cmd.ovx/delivery",
                                              "/cmd.ovx/deliveryregions/get", "/orvel.ovx/regions/get"};
  for (const auto& path : paths) {
    SCOPED_TRACE(path.value_or("(no path)"));
    ResetTestHost();
    TestRequest request(path, "prjCode=P1&depot=D1");
    EXPECT_FALSE(ovProcessRequest(request.block()));
    EXPECT_TRUE(request.events().empty());
    EXPECT_TRUE(HostLogLines().empty());
    // The query names a project and a depot, so a count of zero shows that the path is refused
    // before the depot is looked up.
    EXPECT_EQ(DepotLookups(), 0);
  }
}

}  // namespace

}  // namespace rfe

// ErrorPosition along the roads of the read commands: the value each step
// has stored when the answer goes out (seen from inside the host callback,
// as a crash report would see it) and the last value of the request.
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/router.h"
#include "regions/regions_dispatch.h"
#include "tests/support/answer_checks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {

namespace {

// Sets up data for the roads that the read commands can take. Depot D1 holds a readable catalogue
// in P1, an unparsable one in BAD and a directory without a file in EMPTY, and the publish depot
// holds a good and a bad file list. The members are initialised in the order of their declaration,
// so dir_ has to stay ahead of override_, whose constructor argument uses it.
class ReadErrorPositionTest : public ::testing::Test {
 protected:
  ReadErrorPositionTest() : override_(dir_.MakeDir("plugin")) {
    ResetTestHost();
    SetHostDepot("D1", dir_.path() + "/depot");
    dir_.WriteFile("depot/P1/Regions.json", kEmptyCatalogue);
    dir_.WriteFile("depot/BAD/Regions.json", "{bad");
    dir_.MakeDir("depot/EMPTY");
    // The publish depot is named by the relative path "pub", which is why its files are written
    // below the plug-in directory.
    dir_.WriteFile("plugin/datasource.json", R"({"depots":{"publish":"pub"}})");
    dir_.WriteFile("plugin/pub/p1/KWQZPData/OrvelQZPFiles.json", "{}");
    dir_.WriteFile("plugin/pub/bad/KWQZPData/OrvelQZPFiles.json", "{bad");
  }

  TempDir dir_;
  PluginDirectoryOverride override_;
};

TEST_F(ReadErrorPositionTest, ValueWhenTheAnswerGoesOutAndAtTheEnd) {
  struct Case {
    const char* road;
    std::optional<std::string> path;
    std::optional<std::string> query;
    bool taken;
    std::optional<int> at_answer;  // at the first callback, if there is one
    int last;
  };
  const char* get = "/cmd.ovx/delivery/regions/get";
  // Each level multiplies the caller's value by 100 and adds its own step: 3 * 100 + 2 = 302, then
  // 302 * 100 + 11 = 30211. Where the two numbers differ, a further step is stored after the
  // answer has begun, as with 30209 and 30211. Where they are equal, the last step was stored
  // before it.
  const Case cases[] = {
      {"get: the catalogue", get, "prjCode=P1&depot=D1", true, 30209, 30211},
      {"get: the read failure", get, "prjCode=BAD&depot=D1", true, 30210, 30211},
      {"get: the empty catalogue of a missing file", get, "prjCode=EMPTY&depot=D1", true, 30202, 30202},
      {"get: no path", get, "prjCode=NONE&depot=D1", true, 30202, 30202},
      {"get: a traversal name", get, "prjCode=..&depot=D1", true, 30202, 30202},
      {"get: the query does not parse", get, "prjCode", true, 30202, 30202},
      {"get: after the command word", "/cmd.ovx/delivery/regions/GET/x", "prjCode=P1&depot=D1", true, 30209, 30211},
      {"regions: unknown word", "/cmd.ovx/delivery/regions/put", "", true, 301, 301},
      {"regions: empty word", "/cmd.ovx/delivery/regions", "", true, 301, 301},
      {"router: no family", "/cmd.ovx/delivery/x", "", true, 99, 99},
      {"list: the list", "/cmd.ovx/delivery/projfiles/list/P1", std::nullopt, true, 31204, 31211},
      {"list: the read failure", "/cmd.ovx/delivery/projfiles/list/bad", std::nullopt, true, 31210, 31211},
      {"list: missing file", "/cmd.ovx/delivery/projfiles/list/none", std::nullopt, true, 31201, 31201},
      {"list: a traversal name", "/cmd.ovx/delivery/projfiles/list/../x", std::nullopt, true, 31201, 31201},
      {"projfiles: unknown word", "/cmd.ovx/delivery/projfiles/get", std::nullopt, true, 311, 311},
      {"declined: no prefix", "/cmd.ovx/x", std::nullopt, false, std::nullopt, 104},
      {"declined: no path", std::nullopt, std::nullopt, false, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    TestRequest request(c.path, c.query);
    int position = 77777;  // whatever the caller held; the router's first step stores 1
    std::vector<int> seen;
    // The lambda captures position by reference and so records what RouteRequest has stored
    // through the pointer at the moment of each callback, not the value at the end.
    request.on_callback = [&](HostEvent::Kind) { seen.push_back(position); };
    EXPECT_EQ(RouteRequest(request.block(), &position), c.taken);
    EXPECT_EQ(position, c.last);
    if (c.at_answer) {
      // The assertion stops the test on an empty list, for which front() would be undefined.
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.front(), *c.at_answer);
    } else {
      // A declined request must leave the host without a single callback, although a position is
      // still stored.
      EXPECT_TRUE(seen.empty());
    }
  }
}

// The nesting multiplies by 100 at each level without signed overflow
// (the undefined-behaviour checks of the sanitizer build trap on any).
TEST_F(ReadErrorPositionTest, NestingOfHugeValuesWraps) {
  // The product is formed in 64 bits and then reduced to its low 32 bits, which gives the wrapped
  // value without overflowing in the test itself. For 21474837 * 100 = 2147483700 the result is
  // -2147483596.
  auto wrap = [](std::int64_t value) { return static_cast<int>(static_cast<std::uint32_t>(value)); };
  // 21474837 is the smallest positive value whose product with 100 exceeds INT_MAX, since 21474836
  // * 100 = 2147483600 still fits. Its negative is the matching case below INT_MIN.
  const int starts[] = {INT_MAX, INT_MIN, 21474837, -21474837};
  for (const int start : starts) {
    SCOPED_TRACE(start);
    TestRequest request("/x");
    int position = start;
    // The dispatcher is called directly, so the starting value reaches it unchanged instead of
    // being replaced by the router's first step.
    DispatchRegionsCommand(request.block(), COVString("/get"), "prjCode=P1&depot=D1", &position);
    EXPECT_TRUE(IsJsonAnswer(request, kEmptyCatalogue));
    const int dispatcher_base = wrap(std::int64_t{start} * 100);
    // The dispatcher adds 2 for "get" before the next level multiplies again, and the result is
    // wrapped at both multiplications. The final 11 is the step that also ends the successful get
    // in the table above.
    const int get_base = wrap(std::int64_t{wrap(std::int64_t{dispatcher_base} + 2)} * 100);
    EXPECT_EQ(position, wrap(std::int64_t{get_base} + 11));
  }
}

}  // namespace

}  // namespace rfe

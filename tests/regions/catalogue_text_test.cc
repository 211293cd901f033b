// The catalogue's parts beneath its commands: the text read from its file,
// the empty catalogue's answer, numbers read as 32-bit ids, and the
// catalogue lock's totals before any request.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "regions/catalogue_text.h"
#include "regions/json_number.h"
#include "regions/regions_file.h"
#include "regions/regions_lock.h"
#include "tests/support/answer_checks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {

namespace {

// The check of a file's text is skipped only for a version of the file that
// was checked before: every other version is checked afresh.
TEST(ReadJsonFileText, EveryNewVersionOfTheFileIsCheckedAgain) {
  TempDir dir;
  const std::string path = dir.WriteFile("Regions.json", R"({"regions":[],"nextId":1})");
  std::string text;
  ASSERT_TRUE(ReadJsonFileText(path.c_str(), text, nullptr));
  ASSERT_TRUE(ReadJsonFileText(path.c_str(), text, nullptr));  // the same version again
  EXPECT_EQ(text, R"({"regions":[],"nextId":1})");

  // Replaced by a rename with text of the same length that is no object.
  const std::string broken = R"({"regions":[],"nextId":1 )";
  ASSERT_EQ(broken.size(), text.size());
  ASSERT_TRUE(platform::WriteFileAtomically(path.c_str(), broken));
  EXPECT_FALSE(ReadJsonFileText(path.c_str(), text, nullptr));

  // Rewritten in place, same length again: a later modification time.
  ASSERT_TRUE(platform::WriteFileAtomically(path.c_str(), R"({"regions":[],"nextId":2})"));
  ASSERT_TRUE(ReadJsonFileText(path.c_str(), text, nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  dir.WriteFile("Regions.json", broken);
  EXPECT_FALSE(ReadJsonFileText(path.c_str(), text, nullptr));
}

TEST(EmptyCatalogue, HasRegionsBeforeNextId) {
  TestRequest request("/x");
  SendEmptyCatalogueResponse(request.block());
  EXPECT_TRUE(IsJsonAnswer(request, R"({"regions":[],"nextId":1})"));
}

TEST(TruncateToInt32, TowardZeroAndOutOfRangeToMinimum) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::int32_t result;
  };
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {3.9, 3},
      {-2.5, -2},
      {-0.9, 0},
      {1.0, 1},
      {2147483647.0, 2147483647},
      {2147483647.9, 2147483647},
      {2147483648.0, INT32_MIN},
      {4294967296.0, INT32_MIN},
      {-2147483648.0, INT32_MIN},
      {-2147483648.9, INT32_MIN},
      {-2147483647.5, -2147483647},
      {-2147483649.0, INT32_MIN},
      {1e300, INT32_MIN},
      {-1e300, INT32_MIN},
      {kInf, INT32_MIN},
      {-kInf, INT32_MIN},
      {kNaN, INT32_MIN},
      {std::nextafter(0.0, 1.0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TruncateToInt32(c.value), c.result) << c.value;
}


TEST(RegionsLock, StartsFree) {
  EXPECT_EQ(g_RegionsLock.Writers(), 0u);
  EXPECT_EQ(g_RegionsLock.Readers(), 0u);
  EXPECT_FALSE(g_RegionsLock.GuardHeld());
}

}  // namespace

}  // namespace rfe

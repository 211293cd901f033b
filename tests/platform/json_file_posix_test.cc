// Saving a whole JSON file where a POSIX file size limit makes the write
// fail half way.
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/orvelfc/json.h"
#include "tests/support/answer_checks.h"
#include "tests/platform/save_json_fixture.h"
#include "tests/support/temp_dir.h"

namespace rfe {

namespace {

// A write that fails half way (the file size limit stops it, as a full disk
// would) leaves the old catalogue as it was and no temporary file.
TEST_F(SaveJsonFileTest, WriteFailingHalfWayKeepsTheOldFile) {
  const std::string old_text = R"({"regions":[],"nextId":1})";
  dir_.WriteFile("Regions.json", old_text);
  const std::string big = R"({"big":")" + std::string(64 * 1024, 'x') + "\"}";

  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = OVJsonUtils::SaveJsonFile(Path().c_str(), Document(big), nullptr);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadFileBytes(Path()), old_text);
  EXPECT_EQ(DirectoryEntries(dir_.path()), std::vector<std::string>{"Regions.json"});
}

}  // namespace

}  // namespace rfe

// Two processes on one catalogue, on a file system whose clock ticks once a
// second (a test hook rounds every version's times down to the second): the
// other process's saves that give back a version this process saved and
// keeps in its cache (the inode used again, the size kept, all within one
// tick) are seen by this process's get and change, and nothing of them is
// lost.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/file_io.h"
#include "platform/file_stat.h"
#include "tests/regions/catalogue_fixture.h"

namespace rfe {
namespace {

constexpr std::int64_t kTick = 1000000000;
constexpr int kAttempts = 50;

class RepeatedVersionTest : public CatalogueFixture {
 protected:
  RepeatedVersionTest() { platform::SetVersionTickForTesting(kTick); }
  ~RepeatedVersionTest() override { platform::SetVersionTickForTesting(0); }

  platform::FileVersion Version() const {
    platform::FileVersion version;
    platform::StatFileVersion(CataloguePath().c_str(), version);
    return version;
  }
  // Names region 1 |name| (always two letters: the catalogue keeps its size).
  static bool Rename(const std::string& name) {
    return RunMod(ModBody("1", {{"name", name}}))->Body() == NodeAnswer(1, name);
  }
  // The name of region 1 (the first at the top level) in catalogue text |text|.
  static std::string FirstName(const std::string& text) {
    const Json catalogue = Json::parse(text, nullptr, false);
    return catalogue.is_object() ? catalogue["regions"][0].value("name", "") : "";
  }
};

TEST_F(RepeatedVersionTest, AVersionThatAnotherProcessSavedAgainIsReadFromTheFileAndItsChangesKept) {
  WriteCatalogue(kSampleCatalogue);
  int repeated = 0;
  for (int attempt = 0; attempt < kAttempts && repeated == 0; ++attempt) {
    // This process saves, and keeps what it saved.
    ASSERT_TRUE(Rename("A0"));
    ASSERT_EQ(FirstName(RunGet()->Body()), "A0");
    const platform::FileVersion mine = Version();

    // The other saves twice, which frees this process's inode and takes it again.
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) ::_exit(Rename("Q1") && Rename("Q2") ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (!(Version() == mine)) continue;  // another inode or another tick: no repeat to see
    ++repeated;

    EXPECT_EQ(FirstName(RunGet()->Body()), "Q2") << "the get answered this process's old text";
    ASSERT_EQ(RunAdd(AddBody(0, {{"name", "C"}, {"dir", 0}}))->Status(), "200 OK");
    const std::string saved = CatalogueBytes();
    EXPECT_EQ(FirstName(saved), "Q2") << "the add undid the other process's rename";
    EXPECT_NE(saved.find("{\"name\":\"C\",\"dir\":0,\"id\":11"), std::string::npos) << saved;
  }
  if (repeated == 0) GTEST_SKIP() << "this file system gave no inode twice in " << kAttempts << " attempts";
}

}  // namespace
}  // namespace rfe

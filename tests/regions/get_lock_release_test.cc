// An exception raised while the catalogue lock is held must not leave the
// lock held: the next request would otherwise wait out all its tries.
//
// This program replaces the global allocation functions.  While armed, the
// first allocation made while g_RegionsLock is held throws std::bad_alloc:
// that reaches inside the read of the catalogue file (and the save of a new
// one) without any hook in the plug-in's code.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "regions/regions_file.h"
#include "regions/regions_lock.h"
#include "tests/support/answer_checks.h"
#include "tests/support/plugin_entry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {
std::atomic<bool> g_fail_under_lock{false};
std::atomic<int> g_failures{0};
}  // namespace

// The replacements pair malloc with free by design; the compiler cannot
// see that every pointer freed here came from the malloc above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (g_fail_under_lock.load() && (rfe::g_RegionsLock.Readers() != 0 || rfe::g_RegionsLock.Writers() != 0)) {
    g_fail_under_lock = false;
    ++g_failures;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace rfe {
namespace {

class ReadLockReleaseTest : public ::testing::Test {
 protected:
  ReadLockReleaseTest() : log_dir_(dir_.MakeDir("plugin/log")), override_(dir_.path() + "/plugin") {
    ResetTestHost();
    SetHostDepot("D1", dir_.path() + "/depot");
    g_failures = 0;
  }
  ~ReadLockReleaseTest() override { g_fail_under_lock = false; }

  void ExpectLockFree() {
    EXPECT_EQ(g_RegionsLock.Readers(), 0u);
    EXPECT_EQ(g_RegionsLock.Writers(), 0u);
    EXPECT_FALSE(g_RegionsLock.GuardHeld());
  }

  TempDir dir_;
  std::string log_dir_;
  PluginDirectoryOverride override_;
};

TEST_F(ReadLockReleaseTest, GetReleasesTheReadLockWhenTheReadThrows) {
  const std::string catalogue = R"({"regions":[{"name":"A","dir":0,"id":1,"files":[]}],"nextId":2})";
  const std::string path = dir_.WriteFile("depot/P1/Regions.json", catalogue);

  TestRequest failing("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
  g_fail_under_lock = true;
  EXPECT_TRUE(ovProcessRequest(failing.block()));
  ASSERT_EQ(g_failures, 1) << "the allocation under the lock did not happen";
  ASSERT_EQ(failing.events().size(), 3u);
  EXPECT_EQ(failing.events()[0].status, "500 Internal Server Error");
  ExpectLockFree();

  // The report names the step that held the lock: get's read (base + 7).
  const std::vector<std::string> logs = DirectoryEntries(log_dir_);
  bool reported = false;
  for (const std::string& name : logs) {
    const std::string bytes = ReadFileBytes(log_dir_ + "/" + name);
    if (bytes.rfind(Cp("TransData异常错误，错误位置: 30207\r\n"), 0) == 0) reported = true;
  }
  EXPECT_TRUE(reported);

  // A writer and the next reader get the lock at once.
  {
    auto held = g_RegionsLock.For(path.c_str());
    ASSERT_EQ(held->lock.LockWrite(1), 0);
    held->lock.UnlockWrite();
  }
  TestRequest next("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
  EXPECT_TRUE(ovProcessRequest(next.block()));
  EXPECT_TRUE(IsJsonAnswer(next, catalogue));
}

TEST_F(ReadLockReleaseTest, NewCatalogueReleasesTheWriteLockWhenTheSaveThrows) {
  const std::string path = dir_.MakeDir("depot/P1") + "/Regions.json";
  g_fail_under_lock = true;
  EXPECT_THROW(CreateEmptyRegionsJson(Cp(path)), std::bad_alloc);
  ASSERT_EQ(g_failures, 1);
  ExpectLockFree();
  EXPECT_TRUE(CreateEmptyRegionsJson(Cp(path)));
  EXPECT_EQ(ReadFileBytes(path), kEmptyCatalogue);
  ExpectLockFree();
}

}  // namespace

}  // namespace rfe

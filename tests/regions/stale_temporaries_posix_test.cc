// The temporary files that saves cut short by a crash leave beside a
// catalogue are removed by the first save of a catalogue this process has
// not saved yet, by the first after someone else changed the file, and by
// the first after a save that was left without returning; a temporary file
// of a save under way, whose saver holds the lock file, is never removed.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "regions/catalogue_store.h"
#include "tests/regions/catalogue_fixture.h"
#include "tests/support/temp_dir.h"

namespace rfe {
namespace {

// Left by a process of another host killed while it saved.
constexpr char kStale[] = "Regions.json.tmp.otherhost.4242.7";

// Appends the next id to "regions", as add does.
bool Append(CMyJsonObj& catalogue) {
  OVJson& root = catalogue.Node();
  const int id = root["nextId"].get<int>();
  root["regions"].push_back(OVJson{{"id", id}});
  root["nextId"] = id + 1;
  return true;
}
bool Refuse(CMyJsonObj&) { return false; }

// While set, every save of the catalogue throws before it writes anything.
std::string g_throwing_path;
void ThrowOnSave(const char* path) {
  if (g_throwing_path == path) throw std::runtime_error("save cut short");
}

class StaleTemporariesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() + "/Regions.json";
    dir_.WriteFile("Regions.json", R"({"regions":[],"nextId":1})");
  }
  void TearDown() override { platform::SetFileAccessHookForTesting(nullptr); }

  CommitStatus Change(bool (*change)(CMyJsonObj&)) {
    const DocumentChange apply = change;
    return CommitCatalogueChange(path_.c_str(), apply).status;
  }
  bool StaleThere() const { return PathExists(dir_.path() + "/" + kStale); }
  void PlantStale() const { dir_.WriteFile(kStale, R"({"regions":[{"id")"); }

  TempDir dir_;  // a catalogue file that this process has never saved
  std::string path_;
};

// What the first change of a catalogue this process has not saved is, and
// whether the stale file is gone once it returns; a later committed change
// removes it in any case.
struct FirstChangeCase {
  const char* what;
  enum class Road { kCommits, kRefuses, kSaveFails } road;
  CommitStatus status;
  bool removed_by_it;
};

// Failure messages name the case by its description.
void PrintTo(const FirstChangeCase& c, std::ostream* os) { *os << c.what; }

class FirstChangeTest : public StaleTemporariesTest, public ::testing::WithParamInterface<FirstChangeCase> {};

TEST_P(FirstChangeTest, RemovesWhatACrashLeftWhenItSaves) {
  const FirstChangeCase& c = GetParam();
  PlantStale();
  CommitStatus status = CommitStatus::kTimedOut;
  switch (c.road) {
    case FirstChangeCase::Road::kCommits:
      status = Change(&Append);
      break;
    case FirstChangeCase::Road::kRefuses:
      status = Change(&Refuse);
      break;
    case FirstChangeCase::Road::kSaveFails: {
      if (!ScopedSaveFailure::Supported()) GTEST_SKIP() << "saves cannot be made to fail here";
      ScopedSaveFailure failing;
      status = Change(&Append);
      break;
    }
  }
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(StaleThere(), !c.removed_by_it);
  EXPECT_EQ(Change(&Append), CommitStatus::kCommitted);
  EXPECT_FALSE(StaleThere());
}

const FirstChangeCase kFirstChanges[] = {
    {"commits", FirstChangeCase::Road::kCommits, CommitStatus::kCommitted, true},
    {"refuses and saves nothing", FirstChangeCase::Road::kRefuses, CommitStatus::kRefused, false},
    {"fails its save", FirstChangeCase::Road::kSaveFails, CommitStatus::kSaveFailed, true},
};

INSTANTIATE_TEST_SUITE_P(Roads, FirstChangeTest, ::testing::ValuesIn(kFirstChanges),
                         [](const auto& info) { return CaseName(info.param.what); });

// After a save of this process, what may have left a temporary file: a
// save that threw (it may have left its own), or another process that
// saved the catalogue since (one of its saves may have been cut short).
// The next save looks again.
struct AfterOwnSaveCase {
  const char* what;
  enum class Meanwhile { kSaveThrows, kOtherProcessSaves } meanwhile;
};

void PrintTo(const AfterOwnSaveCase& c, std::ostream* os) { *os << c.what; }

class AfterOwnSaveTest : public StaleTemporariesTest, public ::testing::WithParamInterface<AfterOwnSaveCase> {};

TEST_P(AfterOwnSaveTest, TheNextSaveRemovesWhatIsLeft) {
  ASSERT_EQ(Change(&Append), CommitStatus::kCommitted);
  PlantStale();
  switch (GetParam().meanwhile) {
    case AfterOwnSaveCase::Meanwhile::kSaveThrows:
      g_throwing_path = path_;
      platform::SetFileAccessHookForTesting(&ThrowOnSave);
      EXPECT_EQ(Change(&Append), CommitStatus::kThrew);
      platform::SetFileAccessHookForTesting(nullptr);
      break;
    case AfterOwnSaveCase::Meanwhile::kOtherProcessSaves:
      dir_.WriteFile("other.json", R"({"regions":[{"id":1}],"nextId":2})");
      ASSERT_EQ(std::rename((dir_.path() + "/other.json").c_str(), path_.c_str()), 0);
      break;
  }
  EXPECT_EQ(Change(&Append), CommitStatus::kCommitted);
  EXPECT_FALSE(StaleThere());
}

const AfterOwnSaveCase kAfterOwnSave[] = {
    {"a save that threw", AfterOwnSaveCase::Meanwhile::kSaveThrows},
    {"another process saved", AfterOwnSaveCase::Meanwhile::kOtherProcessSaves},
};

INSTANTIATE_TEST_SUITE_P(Roads, AfterOwnSaveTest, ::testing::ValuesIn(kAfterOwnSave),
                         [](const auto& info) { return CaseName(info.param.what); });

// Another process saves: it holds the lock file while its temporary file
// is written and renamed.  The first change of a fresh entry, which removes
// stale files, waits for the lock file and leaves that file alone: the
// other save's rename still finds it, and the change applies to what that
// save wrote.
TEST_F(StaleTemporariesTest, ALiveTemporaryOfASaverHoldingTheLockFileIsNeverRemoved) {
  platform::FileLock other;
  ASSERT_TRUE(other.Open((path_ + ".lock").c_str()));
  ASSERT_TRUE(other.TryLock());
  const std::string live = "Regions.json.tmp.otherhost.77.0";
  dir_.WriteFile(live, R"({"regions":[{"id":1}],"nextId":2})");

  // The change opens the lock file before it waits for it.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (path_ + ".lock").c_str(), IN_OPEN), 0);
  CommitStatus status = CommitStatus::kTimedOut;
  std::thread changer([&] { status = Change(&Append); });
  pollfd ready{watch, POLLIN, 0};
  const int polled = ::poll(&ready, 1, 10'000);
  ::close(watch);
  EXPECT_EQ(polled, 1) << "the change never opened the lock file";

  EXPECT_TRUE(PathExists(dir_.path() + "/" + live));
  const int renamed = std::rename((dir_.path() + "/" + live).c_str(), path_.c_str()) == 0 ? 0 : errno;
  other.Close();
  changer.join();
  EXPECT_EQ(renamed, 0) << "the live temporary file was removed: " << std::strerror(renamed);
  EXPECT_EQ(status, CommitStatus::kCommitted);
  EXPECT_EQ(OVJson::parse(ReadFileBytes(path_)), OVJson::parse(R"({"regions":[{"id":1},{"id":2}],"nextId":3})"));
}

}  // namespace
}  // namespace rfe

// A batch whose leader's thread never comes back: the followers it took
// are answered all the same, "打开数据挂接数据库超时！" with nothing applied
// when the save had not begun, their answers when it had completed, and
// both locks of the catalogue are free afterwards.  The fault comes from
// the file layer's hooks on the leader's thread: on POSIX a throw, whose
// destructors run; on Windows an access violation, which the request guard
// catches without running them.  A leader held up before its save holds no
// follower past its deadline.  Which writer leads, and which follow, is
// decided by the order the test makes, never by the machine's speed.  A
// get that fails in its read leaves the
// catalogue to the requests after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "regions/catalogue_store.h"
#include "regions/regions_lock.h"
#include "tests/regions/catalogue_fixture.h"
#include "tests/support/wait_until.h"

namespace rfe {
namespace {

// Where the leader of the second batch meets its fault.
enum class FaultAt {
  kRead,       // the read of the catalogue under the locks: the save has not begun
  kSaveStart,  // the start of the save: the file is not replaced
  kSaved,      // the save has put the file in place
  kHang,       // no fault: the read waits until the test lets it go
};

struct FaultCase {
  const char* what;
  FaultAt at;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

// The hooks' state: the first read of the catalogue (the first batch's)
// waits at a gate; the chosen access of the second batch faults or hangs.
struct HookState {
  std::mutex mutex;
  std::condition_variable changed;
  bool first_read_reached = false, first_read_open = false, hang_open = false, hang_reached = false;
  int reads = 0, saves = 0;
  std::atomic<bool> saved_fault_done{false};
  FaultAt at = FaultAt::kRead;
};
HookState* g_state = nullptr;

bool IsCatalogue(const char* path) {
  const std::string text(path);
  return text.size() >= 12 && text.compare(text.size() - 12, 12, "Regions.json") == 0;
}

[[noreturn]] void Fault() {
#if defined(_WIN32)
  // A hardware fault: the guard's structured handler takes it, and the
  // frames between are left without their destructors.
  static volatile int* volatile null_pointer = nullptr;
  *null_pointer = 1;
#endif
  throw std::runtime_error("the leader's thread fails");
}

void OnAccess(const char* path) {
  if (!IsCatalogue(path)) return;
  std::unique_lock<std::mutex> hold(g_state->mutex);
  // Reads and saves come in with the same path; a save is told by the
  // count of reads before it (the first batch refuses and saves nothing).
  const bool read = g_state->reads < 2;
  if (read) {
    const int index = g_state->reads++;
    if (index == 0) {
      g_state->first_read_reached = true;
      g_state->changed.notify_all();
      g_state->changed.wait(hold, [] { return g_state->first_read_open; });
      return;
    }
    if (g_state->at == FaultAt::kRead) {
      hold.unlock();
      Fault();
    }
    if (g_state->at == FaultAt::kHang) {
      g_state->hang_reached = true;
      g_state->changed.notify_all();
      g_state->changed.wait(hold, [] { return g_state->hang_open; });
    }
    return;
  }
  if (g_state->saves++ == 0 && g_state->at == FaultAt::kSaveStart) {
    hold.unlock();
    Fault();
  }
}

void OnSaved(const char* path) {
  if (!IsCatalogue(path) || g_state->at != FaultAt::kSaved || g_state->saved_fault_done.exchange(true)) return;
  Fault();
}

class LeaderFaultTest : public CatalogueFixture, public ::testing::WithParamInterface<FaultCase> {
 protected:
  LeaderFaultTest() {
    // The cache keeps nothing: every batch reads the file, which is how the
    // hooks tell its read from its save, however long the test took.
    SharedCatalogueCache().SetBudget(0);
    g_state = &state_;
    platform::SetFileAccessHookForTesting(OnAccess);
    platform::SetFileSavedHookForTesting(OnSaved);
  }
  ~LeaderFaultTest() override {
    SetChangeBudgetForTesting(0);
    SharedCatalogueCache().SetBudget(CatalogueCacheBudget());
    platform::SetFileAccessHookForTesting(nullptr);
    platform::SetFileSavedHookForTesting(nullptr);
    g_state = nullptr;
  }

  // Waits, with a deadline, for the hooks to set |flag|.
  bool Reached(bool HookState::*flag) {
    std::unique_lock<std::mutex> hold(state_.mutex);
    return state_.changed.wait_for(hold, std::chrono::seconds(30), [&] { return state_.*flag; });
  }
  void Open(bool HookState::*flag) {
    std::lock_guard<std::mutex> hold(state_.mutex);
    state_.*flag = true;
    state_.changed.notify_all();
  }
  bool ChangesWaiting(std::size_t count) {
    return testwait::WaitUntil([&] { return WaitingChanges(CataloguePath().c_str()) >= count; });
  }

  HookState state_;
};

// The catalogue's two locks are free: the catalogue's own and the lock file.
void ExpectLocksFree(const std::string& path) {
  EXPECT_EQ(g_RegionsLock.Writers(), 0u);
  platform::FileLock probe;
  ASSERT_TRUE(probe.Open((path + ".lock").c_str()));
  EXPECT_TRUE(probe.TryLock()) << "the lock file is still held";
}

TEST_P(LeaderFaultTest, TheFollowersOfALeaderThatNeverComesBackAreAnswered) {
  const FaultCase& c = GetParam();
  state_.at = c.at;
  WriteCatalogue(std::string(kSampleCatalogue));

  // A first batch, refused, is held at its read while the next three join
  // the queue; the first of them leads the second batch and takes the others.
  // However long the machine takes to start them, the leader never leaves
  // the queue at its deadline: it has all the time a test has.  So do the
  // followers that the leader claims before its fault; those of a leader
  // that fails or is held up at its read, before it claims them, are to
  // leave at their deadlines, and keep the plug-in's budget.
  constexpr int kUntilTheTestEnds = 10 * 60 * 1000;
  const bool followers_leave_at_deadlines = c.at == FaultAt::kRead || c.at == FaultAt::kHang;
  std::vector<std::string> answers(4);
  std::vector<std::thread> threads;
  threads.emplace_back([&] { answers[0] = Exchange(kDelPath, DelQuery("99999"), std::nullopt)->Body(); });
  ASSERT_TRUE(Reached(&HookState::first_read_reached));
  const Json bodies[] = {ModBody("1", {{"name", "R1x"}}), ModBody("4", {{"name", "R4x"}}),
                         SetFilesBody("8", Json::array({"n.dat"}))};
  for (std::size_t i = 0; i < 3; ++i) {
    SetChangeBudgetForTesting(i > 0 && followers_leave_at_deadlines ? 0 : kUntilTheTestEnds);
    const char* path = i == 2 ? kSetFilesPath : kModPath;
    threads.emplace_back([&, i, path] { answers[i + 1] = Exchange(path, std::nullopt, bodies[i].dump())->Body(); });
    ASSERT_TRUE(ChangesWaiting(i + 2));
  }
  SetChangeBudgetForTesting(0);
  Open(&HookState::first_read_open);

  const std::string timed_out = ErrorAnswer("打开数据挂接数据库超时！");
  const std::string followers_done[] = {NodeAnswer(4, "R4x"), NodeAnswer(8, "")};
  if (c.at == FaultAt::kHang) {
    // The followers leave at their deadlines while the leader is held up.
    ASSERT_TRUE(Reached(&HookState::hang_reached));
    threads[2].join();
    threads[3].join();
    EXPECT_EQ(answers[2], timed_out);
    EXPECT_EQ(answers[3], timed_out);
    Open(&HookState::hang_open);
  }
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  EXPECT_EQ(answers[0], ErrorAnswer("未能找到id！"));

  Json expected = Json::parse(kSampleCatalogue);
  switch (c.at) {
    case FaultAt::kRead:
    case FaultAt::kSaveStart:
      EXPECT_EQ(answers[1], "<H1>RegionFilesExtender Exception Error!!!</H1>");
      EXPECT_EQ(answers[2], timed_out);
      EXPECT_EQ(answers[3], timed_out);
      break;
    case FaultAt::kSaved:
      EXPECT_EQ(answers[1], "<H1>RegionFilesExtender Exception Error!!!</H1>");
      EXPECT_EQ(answers[2], followers_done[0]);
      EXPECT_EQ(answers[3], followers_done[1]);
      expected["regions"][0]["name"] = "R1x";
      expected["regions"][2]["name"] = "R4x";
      expected["regions"][4]["files"] = Json::array({"n.dat"});
      break;
    case FaultAt::kHang:
      EXPECT_EQ(answers[1], NodeAnswer(1, "R1x"));
      expected["regions"][0]["name"] = "R1x";
      break;
  }
  EXPECT_EQ(CatalogueBytes(), expected.dump());
  ExpectLocksFree(CataloguePath());

  // The catalogue goes on: a get answers the file, a change is made.
  EXPECT_EQ(RunGet()->Body(), expected.dump());
  EXPECT_EQ(RunMod(ModBody("1", {{"name", "again"}}))->Body(), NodeAnswer(1, "again"));
}

// A get whose thread fails in its read of the file leaves the catalogue's
// read hold and its turn to read given back: the next get reads the file,
// and a change takes the write lock at once.
std::atomic<bool> g_fault_next_read{false};
void FaultAtNextRead(const char* path) {
  if (IsCatalogue(path) && g_fault_next_read.exchange(false)) Fault();
}

class GetFaultTest : public CatalogueFixture {
 protected:
  GetFaultTest() { platform::SetFileAccessHookForTesting(FaultAtNextRead); }
  ~GetFaultTest() override {
    platform::SetFileAccessHookForTesting(nullptr);
    g_fault_next_read = false;
  }
};

TEST_F(GetFaultTest, AGetWhoseThreadFailsInItsReadLeavesTheCatalogueToTheNextRequests) {
  WriteCatalogue(std::string(kSampleCatalogue));
  g_fault_next_read = true;
  const std::string query = "prjCode=" + std::string(kProject) + "&depot=" + kDepot;
  EXPECT_EQ(Exchange(kGetPath, query, std::nullopt)->Body(), "<H1>RegionFilesExtender Exception Error!!!</H1>");
  EXPECT_EQ(g_RegionsLock.Readers(), 0u);
  EXPECT_EQ(RunGet()->Body(), kSampleCatalogue);
  EXPECT_EQ(RunMod(ModBody("1", {{"name", "R1x"}}))->Body(), NodeAnswer(1, "R1x"));
}

INSTANTIATE_TEST_SUITE_P(Roads, LeaderFaultTest,
                         ::testing::Values(FaultCase{"fault at the read", FaultAt::kRead},
                                           FaultCase{"fault at the start of the save", FaultAt::kSaveStart},
                                           FaultCase{"fault once the save is done", FaultAt::kSaved},
                                           FaultCase{"leader held up at the read", FaultAt::kHang}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return CaseName(info.param.what); });

}  // namespace
}  // namespace rfe

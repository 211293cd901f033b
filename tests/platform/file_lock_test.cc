// The lock file: exclusive between holders, in one process as between
// processes, never waiting, and never held by a process that is gone.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/temp_dir.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(FileLockTest, TwoHoldersExcludeEachOtherAndTheLockPassesOnRelease) {
  TempDir dir;
  const std::string path = dir.path() + "/Regions.json.lock";
  platform::FileLock first, second;
  ASSERT_TRUE(first.Open(path.c_str()));
  ASSERT_TRUE(second.Open(path.c_str()));
  EXPECT_TRUE(PathExists(path));

  ASSERT_TRUE(first.TryLock());
  EXPECT_FALSE(second.TryLock());
  EXPECT_TRUE(second.IsOpen()) << "a conflict is no failure";
  first.Unlock();
  EXPECT_TRUE(second.TryLock());
  EXPECT_FALSE(first.TryLock());
  second.Close();
  EXPECT_TRUE(first.TryLock());
}

// The save count lies past the locked byte: another holder, and anyone
// without the lock, reads it while the lock is held, also where locks are
// mandatory; only the holder raises it.
TEST(FileLockTest, TheSaveCountIsRaisedByTheHolderAndReadByAnyoneWhileTheLockIsHeld) {
  TempDir dir;
  const std::string path = dir.path() + "/Regions.json.lock";
  platform::SaveCount count = platform::ReadSaveCount(path.c_str());
  EXPECT_TRUE(count.known) << "no lock file yet: no save has raised the count";
  EXPECT_EQ(count.value, 0u);
  EXPECT_FALSE(PathExists(path)) << "reading the count makes no lock file";

  platform::FileLock holder, other;
  ASSERT_EQ(platform::LockUntil(holder, path.c_str(), Clock::now()), platform::FileLockResult::kHeld);
  ASSERT_TRUE(other.Open(path.c_str()));
  std::uint64_t raised = 0;
  EXPECT_FALSE(other.RaiseSaveCount(raised)) << "only the holder raises it";
  EXPECT_EQ(holder.CurrentSaveCount().value, 0u);
  for (std::uint64_t expected = 1; expected <= 3; ++expected) {
    ASSERT_TRUE(holder.RaiseSaveCount(raised));
    EXPECT_EQ(raised, expected);
    count = platform::ReadSaveCount(path.c_str());
    EXPECT_TRUE(count.known);
    EXPECT_EQ(count.value, expected);
    EXPECT_EQ(other.CurrentSaveCount().value, expected);
  }
  holder.Close();
  EXPECT_EQ(platform::ReadSaveCount(path.c_str()).value, 3u) << "the count stays in the file";
}

// Bytes at the count's place that are not a whole count and its complement
// (a torn read, a file of another program) give no count; the holder then
// refuses to raise it rather than guess.
TEST(FileLockTest, BytesThatAreNoCountGiveNoneAndAreNotRaised) {
  TempDir dir;
  const struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a count cut short", std::string(8, '\0') + std::string(12, '\x01')},
      {"a complement that does not match", std::string(8, '\0') + std::string(8, '\x05') + std::string(8, '\xff')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.WriteFile("case.lock", c.bytes);
    EXPECT_FALSE(platform::ReadSaveCount(path.c_str()).known);
    platform::FileLock holder;
    ASSERT_EQ(platform::LockUntil(holder, path.c_str(), Clock::now()), platform::FileLockResult::kHeld);
    std::uint64_t raised = 0;
    EXPECT_FALSE(holder.RaiseSaveCount(raised));
  }
}

TEST(FileLockTest, LockUntilGivesUpAtTheDeadlineAndTakesAFreeLockAtOnce) {
  TempDir dir;
  const std::string path = dir.path() + "/Regions.json.lock";
  platform::FileLock holder, waiter;
  ASSERT_EQ(platform::LockUntil(holder, path.c_str(), Clock::now()), platform::FileLockResult::kHeld);

  const auto start = Clock::now();
  EXPECT_EQ(platform::LockUntil(waiter, path.c_str(), start + 100ms), platform::FileLockResult::kTimedOut);
  EXPECT_GE(Clock::now() - start, 100ms);
  EXPECT_FALSE(waiter.Held());

  holder.Close();
  EXPECT_EQ(platform::LockUntil(waiter, path.c_str(), Clock::now()), platform::FileLockResult::kHeld);
}

TEST(FileLockTest, ADirectoryOrAMissingFolderIsNoLockFile) {
  TempDir dir;
  platform::FileLock lock;
  const std::string folder = dir.MakeDir("folder");
  EXPECT_FALSE(lock.Open(folder.c_str()));
  EXPECT_EQ(platform::LockUntil(lock, (dir.path() + "/missing/Regions.json.lock").c_str(), Clock::now() + 1s),
            platform::FileLockResult::kFailed);
}

#if !defined(_WIN32)

TEST(FileLockTest, AFifoInThePlaceOfTheLockFileIsRefusedWithoutWaiting) {
  TempDir dir;
  const std::string path = dir.path() + "/Regions.json.lock";
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  platform::FileLock lock;
  EXPECT_FALSE(lock.Open(path.c_str()));  // a blocking open would wait here for a writer
}

// A child process takes the lock and stops itself.  This process gives up
// at its deadline instead of waiting for it; once the child is gone, its
// lock is gone with it.
TEST(FileLockTest, AStoppedHolderInAnotherProcessCostsOnlyTheBudgetAndDyingFreesTheLock) {
  TempDir dir;
  const std::string path = dir.path() + "/Regions.json.lock";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::FileLock held;
    if (platform::LockUntil(held, path.c_str(), Clock::now() + 5s) != platform::FileLockResult::kHeld) ::_exit(1);
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));

  platform::FileLock lock;
  const auto start = Clock::now();
  EXPECT_EQ(platform::LockUntil(lock, path.c_str(), start + 200ms), platform::FileLockResult::kTimedOut);
  EXPECT_LT(Clock::now() - start, 2s);

  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(platform::LockUntil(lock, path.c_str(), Clock::now() + 1s), platform::FileLockResult::kHeld);
}

#endif

}  // namespace

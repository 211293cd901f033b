// The scoped holders give a hold they took back exactly once, on every road
// out of the scope, and a Take that ran out holds nothing and gives nothing
// back.
#include "common/lock_holders.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/timed_rw_lock.h"

namespace rfe {

namespace {

constexpr int kShortTries = 10;

TEST(LockHolders, GiveTheHoldBackWhenAnExceptionLeavesTheScope) {
  CTimedRWLock lock;
  EXPECT_THROW(
      {
        WriteLockHolder holder(lock);
        EXPECT_TRUE(holder.Take(kShortTries));
        EXPECT_TRUE(holder.Held());
        EXPECT_EQ(lock.Writers(), 1u);
        throw std::runtime_error("inside the hold");
      },
      std::runtime_error);
  EXPECT_EQ(lock.Writers(), 0u);
  EXPECT_THROW(
      {
        ReadLockHolder first(lock);
        ReadLockHolder second(lock);
        EXPECT_TRUE(first.Take(kShortTries));
        EXPECT_TRUE(second.Take(kShortTries));
        EXPECT_EQ(lock.Readers(), 2u);
        throw std::runtime_error("inside the hold");
      },
      std::runtime_error);
  EXPECT_EQ(lock.Readers(), 0u);
  EXPECT_FALSE(lock.GuardHeld());
}

// Released early, a holder does not give the hold back a second time: not
// by a second Release, nor by its destructor, even once another holds the
// lock (whose hold a second give-back would end).
TEST(LockHolders, ReleaseGivesTheHoldBackOnce) {
  CTimedRWLock lock;
  {
    WriteLockHolder holder(lock);
    ASSERT_TRUE(holder.Take(kShortTries));
    holder.Release();
    EXPECT_FALSE(holder.Held());
    EXPECT_EQ(lock.Writers(), 0u);
    ASSERT_EQ(lock.LockWrite(kShortTries), 0);
    holder.Release();
  }
  EXPECT_EQ(lock.Writers(), 1u);
  EXPECT_EQ(lock.LockRead(0), -1);
  lock.UnlockWrite();
  {
    ReadLockHolder holder(lock);
    ASSERT_TRUE(holder.Take(kShortTries));
    holder.Release();
    EXPECT_EQ(lock.Readers(), 0u);
    ASSERT_EQ(lock.LockRead(kShortTries), 0);
    holder.Release();
  }
  EXPECT_EQ(lock.Readers(), 1u);
  lock.UnlockRead();
  EXPECT_EQ(lock.Writers(), 0u);
  EXPECT_EQ(lock.Readers(), 0u);
}

// A holder that was made but never took, or whose Take ran out, gives
// nothing back: the hold of another stays.
TEST(LockHolders, AHoldNotObtainedGivesNothingBack) {
  CTimedRWLock lock;
  ASSERT_EQ(lock.LockWrite(kShortTries), 0);
  {
    WriteLockHolder untaken(lock);
    WriteLockHolder writer(lock);
    ReadLockHolder reader(lock);
    EXPECT_FALSE(writer.Take(kShortTries));
    EXPECT_FALSE(reader.Take(kShortTries));
    EXPECT_FALSE(untaken.Held());
    EXPECT_FALSE(writer.Held());
    EXPECT_FALSE(reader.Held());
  }
  EXPECT_EQ(lock.Writers(), 1u);
  EXPECT_EQ(lock.Readers(), 0u);
  lock.UnlockWrite();
  EXPECT_EQ(lock.Writers(), 0u);
}

}  // namespace

}  // namespace rfe

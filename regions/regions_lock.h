// The one lock of the process that guards every project's Regions.json:
// "get" reads under its read hold, every change reads, changes and saves
// under its write hold.  Every acquisition waits at most kRegionsLockTries.
#ifndef REGIONS_REGIONS_LOCK_H_
#define REGIONS_REGIONS_LOCK_H_

#include "common/timed_rw_lock.h"
#include "platform/orvelfc/ovstring.h"

namespace rfe {

// A lock on a mutex and condition variables: it keeps the behaviour of the
// spin lock (writers served before later readers, bounded waits of about
// one millisecond a try, nothing held on time-out) and hands over to a
// waiter at once instead of after its next 1 ms sleep, which keeps writes
// flowing when many requests change catalogues at the same time.
using CRegionsLock = CTimedRWLock;

extern CRegionsLock g_RegionsLock;

constexpr int kRegionsLockTries = 5000;

// The answer when the lock was not had within its tries: "打开数据挂接数据库超时！".
COVString RegionsLockTimeoutMessage();

}  // namespace rfe

#endif  // REGIONS_REGIONS_LOCK_H_

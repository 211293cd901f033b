// The one lock of the process that guards every project's Regions.json:
// "get" reads under its read hold, every change reads, changes and saves
// under its write hold.  Every acquisition waits at most kRegionsLockTries.
#ifndef REGIONS_REGIONS_LOCK_H_
#define REGIONS_REGIONS_LOCK_H_

#include "common/spin_rw_lock.h"

extern CSpinRWLock g_RegionsLock;

constexpr int kRegionsLockTries = 5000;

#endif  // REGIONS_REGIONS_LOCK_H_

/*
 * Keeps file versions in a fixed ring under one mutex; both calls search it linearly.
 */
#include "regions/checked_versions.h"

namespace rfe {

bool CheckedVersions::Contains(const platform::FileVersion& version) const {
  if (!version.known) return false;
  MutexLock hold(mutex_);
  for (const platform::FileVersion& slot : slots_) {
    if (slot == version) return true;
  }
  return false;
}

void CheckedVersions::Add(const platform::FileVersion& version) {
  if (!version.known) return;
  MutexLock hold(mutex_);
  for (const platform::FileVersion& slot : slots_) {
    if (slot == version) return;
  }
  // Once the ring is full this overwrites the oldest entry: after slot 63, next_ wraps to 0.
  slots_[next_] = version;
  next_ = (next_ + 1) % kSlots;
}

}  // namespace rfe

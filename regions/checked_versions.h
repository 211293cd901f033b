// CheckedVersions: the file versions that were found to hold one well-formed
// JSON object, so that reading one of them again need not check its text
// again.  Holds the most recent kSlots versions; thread-safe.
#ifndef REGIONS_CHECKED_VERSIONS_H_
#define REGIONS_CHECKED_VERSIONS_H_

#include <array>
#include <cstddef>
#include "platform/file_io.h"
#include "platform/thread_annotations.h"

namespace rfe {

class CheckedVersions {
 public:
  static constexpr std::size_t kSlots = 64;

  bool Contains(const platform::FileVersion& version) const;
  void Add(const platform::FileVersion& version);  // a version that is not known is not added

 private:
  mutable Mutex mutex_;
  std::array<platform::FileVersion, kSlots> slots_ GUARDED_BY(mutex_){};
  std::size_t next_ GUARDED_BY(mutex_) = 0;
};

}  // namespace rfe

#endif  // REGIONS_CHECKED_VERSIONS_H_

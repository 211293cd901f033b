// The clock tick that a test may impose on file versions' times (see
// SetVersionTickForTesting in platform/file_io.h), applied where the file
// layer tells a version.
#ifndef PLATFORM_VERSION_TICK_H_
#define PLATFORM_VERSION_TICK_H_

#include "platform/file_io.h"

namespace platform {

// Rounds |version|'s times down to the tick set for testing; leaves them as
// they are when none is set.
void ApplyVersionTick(FileVersion& version);

}  // namespace platform

#endif  // PLATFORM_VERSION_TICK_H_

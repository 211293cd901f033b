// The bytes of a lock file's save count (see platform/file_lock.h): the
// count and its complement, little-endian, so that a read torn by a write
// at the same moment never passes for a count.  Shared by the POSIX and
// Windows lock files.
#ifndef PLATFORM_SAVE_COUNT_BYTES_H_
#define PLATFORM_SAVE_COUNT_BYTES_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/file_lock.h"

namespace platform {

inline constexpr std::size_t kSaveCountBytes = 16;

inline void EncodeSaveCount(std::uint64_t count, unsigned char (&out)[kSaveCountBytes]) {
  for (std::size_t i = 0; i < 8; ++i) {
    out[i] = static_cast<unsigned char>(count >> (8 * i));
    out[8 + i] = static_cast<unsigned char>(~count >> (8 * i));
  }
}

// |got| bytes were read at the count's place: none is the count 0 of a file
// that no save has raised yet; anything else must be a whole, checked count.
inline bool DecodeSaveCount(const unsigned char (&in)[kSaveCountBytes], std::size_t got, std::uint64_t& count) {
  if (got == 0) {
    count = 0;
    return true;
  }
  if (got != kSaveCountBytes) return false;
  std::uint64_t value = 0, complement = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    complement |= static_cast<std::uint64_t>(in[8 + i]) << (8 * i);
  }
  if (value != ~complement) return false;
  count = value;
  return true;
}

inline std::int64_t WallClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace platform

#endif  // PLATFORM_SAVE_COUNT_BYTES_H_

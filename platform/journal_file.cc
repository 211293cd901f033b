#include "platform/journal_file.h"

namespace platform {

bool AppendDurably(const char* path, std::string_view data, std::uint64_t& size_before) {
  PendingFlush flush;
  if (!AppendUnflushed(path, data, size_before, flush)) return false;
  if (flush.Finish()) return true;
  TruncateDurably(path, size_before);
  return false;
}

}  // namespace platform

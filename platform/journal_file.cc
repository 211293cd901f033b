/*
 * Moves a log's open handle so that one OpenLog at a time closes it, and builds the durable append
 * from AppendUnflushed, Finish and, when the flush fails, a cut.
 */
#include "platform/journal_file.h"

#include <utility>

namespace platform {

OpenLog::~OpenLog() { Close(); }

OpenLog::OpenLog(OpenLog&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      flushed_(std::exchange(other.flushed_, 0)),
      flushes_whole_disk_(other.flushes_whole_disk_) {}

OpenLog& OpenLog::operator=(OpenLog&& other) noexcept {
  if (this != &other) {
    // Lets go of the file held so far, whose descriptor the next line overwrites.
    Close();
    handle_ = std::exchange(other.handle_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
    flushed_ = std::exchange(other.flushed_, 0);
    flushes_whole_disk_ = other.flushes_whole_disk_;
  }
  return *this;
}

bool AppendDurably(const char* path, std::string_view data, std::uint64_t& size_before, const LogEnd* end) {
  PendingFlush flush;
  if (!AppendUnflushed(path, data, size_before, flush, nullptr, nullptr, end)) return false;
  if (flush.Finish()) return true;
  // Only a failed flush gets here, with the bytes already written from size_before on.
  TruncateDurably(path, size_before);
  return false;
}

}  // namespace platform

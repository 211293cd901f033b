// A kept log's appends: over the zeros the log keeps past its lines they
// leave its size as it was, one that grows the file keeps room past it,
// and the flush of another file carries an append only where that is
// sure: over zeros that the holder's own flush put on disk with their
// blocks, for a file on the same disk, on a file system whose every flush
// of a file flushes the whole disk.
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/journal_file.h"
#include "tests/support/temp_dir.h"

namespace rfe {
namespace {

bool OnExt4(const std::string& dir) {
  struct statfs fs;
  return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == 0xEF53;
}

// A descriptor of a file of its own, closed with it.
class OtherFile {
 public:
  explicit OtherFile(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}
  ~OtherFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OtherFile(const OtherFile&) = delete;
  OtherFile& operator=(const OtherFile&) = delete;
  std::intptr_t fd() const { return fd_; }

 private:
  int fd_;
};

struct Append {
  const char* what;
  std::string bytes;
  std::uint64_t at, room;
  bool reopen;               // by a holder that opened the file anew, and knows nothing of it on disk
  std::uintmax_t file_size;  // after it
  bool carried;              // by a flush of a file beside it, where the file system flushes the whole disk
};

TEST(JournalFilePosixTest, AnotherFilesFlushCarriesOnlyAnAppendOverZerosAlreadyOnDisk) {
  const TempDir dir;
  const std::string log_path = dir.path() + "/journal.log";
  const OtherFile beside(dir.path() + "/beside");
  ASSERT_GE(beside.fd(), 0);
  const bool whole_disk = OnExt4(dir.path());
  const Append appends[] = {
      {"a new file, flushed as it is made", "a\n", 0, 100, false, 102, false},
      {"over zeros its flush put on disk", "b\n", 2, 100, false, 102, true},
      {"past the file's end: it grows, with room", std::string(200, 'c') + "\n", 4, 50, false, 255, false},
      {"over zeros that its own flush has not put on disk", "d\n", 205, 50, true, 255, false},
      {"over them once it has", "e\n", 207, 50, false, 255, true},
  };
  platform::OpenLog log;
  for (const Append& a : appends) {
    SCOPED_TRACE(a.what);
    if (a.reopen) log.Close();
    platform::PendingFlush flush;
    std::uint64_t before = 0;
    const platform::LogEnd end{a.at, a.room};
    ASSERT_TRUE(platform::AppendUnflushed(log_path.c_str(), a.bytes, before, flush, &log, nullptr, &end));
    EXPECT_EQ(before, a.at);
    EXPECT_EQ(std::filesystem::file_size(log_path), a.file_size);
    const bool carried = flush.BeforeFlushOf(beside.fd());
    EXPECT_EQ(carried, a.carried && whole_disk);
    if (carried) {
      ASSERT_EQ(::fsync(static_cast<int>(beside.fd())), 0);
      flush.Carried();
    }
    EXPECT_TRUE(flush.Finish());
  }
  const std::string bytes = ReadFileBytes(log_path);
  EXPECT_EQ(bytes.substr(0, 209), "a\nb\n" + std::string(200, 'c') + "\nd\ne\n");
  EXPECT_EQ(bytes.find_first_not_of('\0', 209), std::string::npos);
  EXPECT_TRUE(log.ZeroAt(209));
  EXPECT_TRUE(log.ZeroAt(255));  // the end
  EXPECT_FALSE(log.ZeroAt(208));

  // A cut leaves zeros where the bytes were, and the file's size.
  ASSERT_TRUE(platform::TruncateDurably(log_path.c_str(), 4));
  EXPECT_EQ(ReadFileBytes(log_path), "a\nb\n" + std::string(251, '\0'));
}

// A file on another disk than the log's is not counted on to carry it.
TEST(JournalFilePosixTest, AFlushOnAnotherDiskCarriesNothing) {
  const TempDir dir;
  const std::string log_path = dir.path() + "/journal.log";
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system at hand";
  const OtherFile elsewhere("/dev/shm/rfe-journal-file-test-" + std::to_string(::getpid()));
  ASSERT_GE(elsewhere.fd(), 0);
  platform::OpenLog log;
  for (const std::uint64_t at : {0, 2}) {
    platform::PendingFlush flush;
    std::uint64_t before = 0;
    const platform::LogEnd end{at, 100};
    ASSERT_TRUE(platform::AppendUnflushed(log_path.c_str(), "a\n", before, flush, &log, nullptr, &end));
    EXPECT_FALSE(flush.BeforeFlushOf(elsewhere.fd()));
    EXPECT_TRUE(flush.Finish());
  }
  std::filesystem::remove("/dev/shm/rfe-journal-file-test-" + std::to_string(::getpid()));
}

}  // namespace
}  // namespace rfe

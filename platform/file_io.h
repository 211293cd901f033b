// Whole-file reads and crash-safe whole-file writes.  Paths are code page text.
//
// On POSIX a path component that does not exist is matched against its
// directory's entries without regard to ASCII case, as Windows finds files
// (platform/path_case.h): of two entries differing only in case, the exact
// one, else none.
#ifndef PLATFORM_FILE_IO_H_
#define PLATFORM_FILE_IO_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

class PendingFlush;  // platform/journal_file.h

// One version of a file: the same file (device and inode) with the same size
// and modification and change times.  Two reads of one version read the
// same bytes, as long as nobody rewrites the file in place within one tick
// of the file system's clock; files that this system changes are replaced by
// a rename, which always makes a new file.  |known| is false where the
// version cannot be told (or the file changed while it was read).
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool known = false;

  bool operator==(const FileVersion&) const = default;
};

inline constexpr std::uint64_t kAnyFileSize = UINT64_MAX;

// Reads the whole file at |path| into |out|, and into |version| (when given)
// the version that was read.  False (|out| empty) when it cannot be read.
// The file is opened without waiting: anything but a regular file (a FIFO,
// a socket, a device) is refused at once, never read.  A file larger than
// |max_bytes| is refused without being read, and one that grows past it
// while it is read is refused too.
bool ReadWholeFile(const char* path, std::string& out, FileVersion* version = nullptr,
                   std::uint64_t max_bytes = kAnyFileSize);

// What a save came to.
enum class SaveResult {
  kFailed,      // nothing changed: the old file is untouched, no temporary file is left
  kDurable,     // the new content is in place and survives a power cut
  kNotFlushed,  // the new content is in place and every reader sees it, but the
                // directory entry could not be flushed: a power cut before the
                // directory's next flush may bring the old file back
};

// Replaces the file at |path| with |data| so that a crash at any moment
// leaves either the old or the new content: a temporary file in the same
// directory is written, flushed to disk and renamed over |path|, and then
// the directory entry is flushed.  Where a rename flushes its directory
// entry itself (Windows' write-through move), there is no separate flush
// and no kNotFlushed.  With |carried| (an append to another file whose
// flush is still to come), the temporary file's flush carries that append
// too where it can (see PendingFlush::BeforeFlushOf).
SaveResult SaveFileAtomically(const char* path, std::string_view data, PendingFlush* carried = nullptr);

// SaveFileAtomically, true unless kFailed: once the rename is done the new
// content is what every reader gets, so the save is done even when the
// directory's flush fails.  A caller that answers a client for the change
// and must name that failure calls SaveFileAtomically itself (see
// regions/catalogue_save.h).
bool WriteFileAtomically(const char* path, std::string_view data);

// The temporary files of |target| are named "<target>.tmp.<host>.<process>.<n>"
// (the host name as letters, digits and '-', others as '_'), so that no two
// processes of the hosts that share a directory ever pick one name.  A
// process killed while it saves leaves its temporary file behind; this
// removes every regular file named "<target>.tmp.*", whoever left it, and
// gives how many went.  Call it only where no other save of |target| runs.
int RemoveStaleTemporaries(const char* target);

// fopen for a code page path.
std::FILE* OpenFile(const char* path, const char* mode);

// Test hosts use this to make a fault happen inside the file layer: while
// set, |hook| runs at the start of every ReadWholeFile and
// WriteFileAtomically with the path, and may throw.  Null clears it.
void SetFileAccessHookForTesting(void (*hook)(const char* path));
// The same, run when a WriteFileAtomically has put its file in place, just
// before it returns true.
void SetFileSavedHookForTesting(void (*hook)(const char* path));

// Test hosts use this to stand in for a file system whose clock ticks once
// every |tick_ns|: while set above 0, every version this layer tells (the
// stat of a file, the version of a read) has its times rounded down to the
// tick, so that saves within one tick that reuse an inode and keep the size
// give one version.  0 clears it.
void SetVersionTickForTesting(std::int64_t tick_ns);

// Test hosts use this to make a save's directory flush fail: while set,
// |hook| runs with the directory's path before each such flush, and false
// fails the flush without trying it.  Null clears it.  Where a rename
// flushes its entry itself there is no such flush, and it never runs.
void SetDirectoryFlushHookForTesting(bool (*hook)(const char* directory));

}  // namespace platform

#endif  // PLATFORM_FILE_IO_H_

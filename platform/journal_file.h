// An append-only file, for a log that one lock holder at a time extends
// (a catalogue's history).  Paths are code page text.
//
// Every call is synchronous and durable when it returns true: an append is
// on disk, with the file's size, before it returns (and a file it created
// has its directory entry on disk too); a cut is on disk likewise.  A crash
// during an append leaves the file at its old size or with some of the new
// bytes at its end, never anything else: a reader of such a log drops an
// unfinished last line.
#ifndef PLATFORM_JOURNAL_FILE_H_
#define PLATFORM_JOURNAL_FILE_H_

#include <cstdint>
#include <cstddef>
#include <string_view>

namespace platform {

// The flush of an append still to come (AppendUnflushed): its file stays
// open until Finish or the object's end.
class PendingFlush {
 public:
  PendingFlush() = default;
  ~PendingFlush();
  PendingFlush(const PendingFlush&) = delete;
  PendingFlush& operator=(const PendingFlush&) = delete;

  // Flushes the appended bytes and the file's size to disk and closes it;
  // true when they are there (or nothing was pending).
  bool Finish();

 private:
  friend bool AppendUnflushed(const char* path, std::string_view data, std::uint64_t& size_before,
                              PendingFlush& flush);
  void Close();
  std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE on Windows
};

// As AppendDurably, but the flush is left to |flush|: the bytes are written
// and their write-back is started, so that flushes made meanwhile (a save
// of another file on the same disk) carry them, and Finish then has little
// or nothing left to wait for.  A file created here has its directory entry
// flushed at once.
bool AppendUnflushed(const char* path, std::string_view data, std::uint64_t& size_before, PendingFlush& flush);

// Appends |data| to the file at |path|, created when missing, and flushes
// it.  |size_before| receives the file's size before the append.  False when
// any step failed; the file is then cut back to |size_before| where it can
// be (else the caller's next reader drops what is not whole).
bool AppendDurably(const char* path, std::string_view data, std::uint64_t& size_before);

// Cuts the file at |path| to |size| bytes and flushes it.  False when it
// cannot be opened, cut or flushed.
bool TruncateDurably(const char* path, std::uint64_t size);

// Renames the file |from| over |to| (same directory), the new entry on disk
// when it returns true.
bool ReplaceFileDurably(const char* from, const char* to);

// Creates the directory at |path| unless one is there, with its entry
// flushed in its parent.  True when a directory is there afterwards.
bool MakeDirectory(const char* path);

// Removes the file at |path|; true when it is gone (or was not there).
bool RemoveFile(const char* path);

}  // namespace platform

#endif  // PLATFORM_JOURNAL_FILE_H_

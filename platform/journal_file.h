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

#include "platform/file_io.h"

namespace platform {

class PendingFlush;

// A log's file kept open between appends by the one holder of its lock
// (a catalogue's history, kept with its entry), so that an append neither
// opens nor closes it.  Its holder keeps it only while the file at the
// log's path is the one it opened (Holds: same device and inode as the path
// was last found at, under the lock), and closes it otherwise.  Where an
// open handle would hold up a rename over the file or its removal by
// another process (Windows), none is kept.
class OpenLog {
 public:
  OpenLog() = default;
  ~OpenLog();
  OpenLog(const OpenLog&) = delete;
  OpenLog& operator=(const OpenLog&) = delete;
  OpenLog(OpenLog&& other) noexcept;
  OpenLog& operator=(OpenLog&& other) noexcept;

  // True when it keeps the file of |version| open.
  bool Holds(const FileVersion& version) const {
    return handle_ != -1 && version.known && version.device == device_ && version.inode == inode_;
  }
  void Close();

 private:
  friend bool AppendUnflushed(const char* path, std::string_view data, std::uint64_t& size_before,
                              PendingFlush& flush, OpenLog* log, FileVersion* after);
  std::intptr_t handle_ = -1;  // a descriptor; never one on Windows
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

// The flush of an append still to come (AppendUnflushed): its file stays
// open until Finish or the object's end (a file an OpenLog keeps stays open
// with it).
class PendingFlush {
 public:
  PendingFlush() = default;
  ~PendingFlush();
  PendingFlush(const PendingFlush&) = delete;
  PendingFlush& operator=(const PendingFlush&) = delete;

  // Flushes the appended bytes and the file's size to disk and closes it;
  // true when they are there (or nothing was pending).
  bool Finish();
  // Closes the file without the flush (for a thread that leaves the append
  // without finishing it).
  void Close();

 private:
  friend bool AppendUnflushed(const char* path, std::string_view data, std::uint64_t& size_before,
                              PendingFlush& flush, OpenLog* log, FileVersion* after);
  std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE on Windows
  bool owned_ = true;          // false: an OpenLog's, left open
};

// As AppendDurably, but the flush is left to |flush|: the bytes are written
// and their write-back is started, so that flushes made meanwhile (a save
// of another file on the same disk) carry them, and Finish then has little
// or nothing left to wait for.  A file created here has its directory entry
// flushed at once.  Where no write-back can be started without a flush
// (Windows), the flush is made here and |flush| holds nothing.  With |log|,
// the file it keeps open is appended to (the caller saw that it is the one
// at |path|), or else the file at |path| is opened and kept in it where
// files are kept (then |flush| leaves it open).  |after|, when given,
// receives the file's version after the append where it is told without
// another look at the path, else unknown.
bool AppendUnflushed(const char* path, std::string_view data, std::uint64_t& size_before, PendingFlush& flush,
                     OpenLog* log = nullptr, FileVersion* after = nullptr);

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

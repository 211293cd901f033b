// An append-only file, for a log that one lock holder at a time extends
// (a catalogue's history).  Paths are code page text.
//
// Every call is synchronous and durable when it returns true: an append is
// on disk, with the file's size, before it returns (and a file it created
// has its directory entry on disk too); a cut is on disk likewise.  A crash
// during an append leaves the file at its old size or with some of the new
// bytes at its end, never anything else: a reader of such a log drops an
// unfinished last line.
//
// A log may keep zeros past its last line (LogEnd): an append there writes
// over them, so that the file's size and blocks stay as they were and its
// flush is that of its bytes alone.  A crash during such an append leaves
// zeros, some of the new bytes, or some of them with zeros among them where
// they were written: a reader takes the zeros for the log's end, and drops
// what it cannot read after its last whole line.
#ifndef PLATFORM_JOURNAL_FILE_H_
#define PLATFORM_JOURNAL_FILE_H_

#include <cstdint>
#include <cstddef>
#include <string_view>

#include "platform/file_io.h"

namespace platform {

class PendingFlush;

// Where an append to a log that keeps zeros past its last line goes: at
// |at|, where the caller found only zeros up to the file's end (or the end
// itself); a file that must grow for the bytes grows by |room| zeros more
// past them, so that the appends after it write over zeros.
struct LogEnd {
  std::uint64_t at = 0;
  std::uint64_t room = 0;
};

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
  // True when the file it keeps holds a zero at |offset|, or ends there:
  // nothing was appended at |offset| since the holder last looked.  False
  // when it keeps none.
  bool ZeroAt(std::uint64_t offset) const;
  void Close();

 private:
  friend class PendingFlush;
  friend bool AppendUnflushed(const char* path, std::string_view data, std::uint64_t& size_before,
                              PendingFlush& flush, OpenLog* log, FileVersion* after, const LogEnd* end);
  std::intptr_t handle_ = -1;  // a descriptor; never one on Windows
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  // The bytes of the file that this holder's own flush put on disk with
  // their blocks (0 until one did): an append within them changes no block
  // of the file system's own, and the flush of any file on the same disk
  // carries it (see PendingFlush::BeforeFlushOf).
  std::uint64_t flushed_ = 0;
  bool flushes_whole_disk_ = false;  // the file system's file flushes flush the whole disk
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
  // true when they are there (or nothing was pending, or a flush of
  // another file carried them: Carried).
  bool Finish();
  // Closes the file without the flush (for a thread that leaves the append
  // without finishing it).
  void Close();

  // For the flush of another file (|file|: a descriptor) about to be made,
  // where that flush carries the appended bytes: they were written over
  // zeros that this holder's own flush had put on disk with their blocks,
  // and the other file is on the same disk, whose file system flushes the
  // whole disk at every flush of a file.  Then waits until the bytes are
  // written to the disk (a flush started after that carries them) and
  // gives true; the caller calls Carried once that flush is done.  False
  // (nothing waited for) otherwise.
  bool BeforeFlushOf(std::intptr_t file);
  // The flush announced by BeforeFlushOf is done: Finish needs no flush of
  // its own.
  void Carried() { carried_ = carriable_; }

 private:
  friend bool AppendUnflushed(const char* path, std::string_view data, std::uint64_t& size_before,
                              PendingFlush& flush, OpenLog* log, FileVersion* after, const LogEnd* end);
  std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE on Windows
  bool owned_ = true;          // false: an OpenLog's, left open
  OpenLog* log_ = nullptr;     // the OpenLog whose file it is, told what a flush put on disk
  std::uint64_t from_ = 0;     // the appended bytes
  std::uint64_t to_ = 0;
  std::uint64_t file_end_ = 0;  // the file's size after the append
  std::uint64_t device_ = 0;
  bool carriable_ = false;      // BeforeFlushOf may let another flush carry the bytes
  bool carried_ = false;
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
// another look at the path, else unknown.  With |end|, the bytes go at
// end->at (see LogEnd), else at the file's end.
bool AppendUnflushed(const char* path, std::string_view data, std::uint64_t& size_before, PendingFlush& flush,
                     OpenLog* log = nullptr, FileVersion* after = nullptr, const LogEnd* end = nullptr);

// Appends |data| to the file at |path|, created when missing, and flushes
// it.  |size_before| receives where the bytes went: the file's size before
// the append, or end->at (see AppendUnflushed).  False when any step
// failed; the file is then cut back to |size_before| where it can be (else
// the caller's next reader drops what is not whole).
bool AppendDurably(const char* path, std::string_view data, std::uint64_t& size_before,
                   const LogEnd* end = nullptr);

// Cuts the file at |path| at |size| bytes and flushes it: what followed is
// gone, or zeros (POSIX, so that the blocks of a log that keeps zeros past
// its last line stay as they were).  False when it cannot be opened, cut
// or flushed.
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

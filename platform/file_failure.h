// Why a file operation failed: the step that failed, the file, and the
// system's own words for it, kept per thread for the caller that answers
// for the operation and logs its cause.  Every step of the file layer
// (file_io.h, file_lock.h) that fails notes itself here, replacing what
// was noted before; nothing is noted when a step succeeds, so a caller
// clears the record before the operation it will explain.  Paths are code
// page text.
#ifndef PLATFORM_FILE_FAILURE_H_
#define PLATFORM_FILE_FAILURE_H_

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

enum class FileStep {
  kOpen,             // opening a file to read it
  kRead,             // reading it
  kCreateTemporary,  // creating a save's temporary file beside its target
  kWriteTemporary,   // writing it
  kFlushTemporary,   // flushing it to the disk
  kCloseTemporary,   // closing it
  kRename,           // putting it in the target's place
  kOpenLockFile,     // opening (or creating) a lock file
  kLock,             // taking its lock
  kWriteSaveCount,   // writing its save count
};

// The step's name as a log line says it (code page text, ASCII here).
const char* FileStepName(FileStep step);

struct FileFailure {
  FileStep step = FileStep::kOpen;
  std::string path;    // the file the step was about
  std::string reason;  // the system's text: strerror, or FormatMessage
};

// The system's text for |error| (errno, or a Windows system error code).
std::string SystemErrorText(int error);

// Notes that |step| failed on |path| with the system error |error| (errno,
// or GetLastError on Windows).
void NoteFileFailure(FileStep step, const char* path, int error);
// The last failure noted on this thread since ClearFileFailure, if any
// (a path longer than kMaxNotedPathBytes is cut there).
inline constexpr std::size_t kMaxNotedPathBytes = 1024;
std::optional<FileFailure> LastFileFailure();
void ClearFileFailure();

// Test hosts use this to make a step fail as the system would: while set,
// |hook| runs before each step with the step and the path, and a non-zero
// result is taken for the system's error of that step (an errno; on
// Windows, a system error code), which then fails without being tried.
// Null clears it.
void SetFileFaultHookForTesting(int (*hook)(FileStep step, const char* path));
// The error that the hook gives |step| on |path|, or 0.
int InjectedFileFault(FileStep step, const char* path);

}  // namespace platform

#endif  // PLATFORM_FILE_FAILURE_H_

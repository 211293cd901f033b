// Whole-file reads and crash-safe whole-file writes.  Paths are code page text.
#ifndef PLATFORM_FILE_IO_H_
#define PLATFORM_FILE_IO_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// Reads the whole file at |path| into |out|.  False when it cannot be read.
bool ReadWholeFile(const char* path, std::string& out);

// Replaces the file at |path| with |data| so that a crash at any moment
// leaves either the old or the new content, and so that the new content
// survives a power cut once this returns true: a temporary file in the same
// directory is written, flushed to disk and renamed over |path|, and the
// directory entry is flushed too.  On failure the old file is untouched and
// no temporary file is left behind.  Once the rename is done the new content
// is in place and the result is true, even when flushing the directory entry
// fails: reporting a change that was made as failed would be worse.
bool WriteFileAtomically(const char* path, std::string_view data);

// fopen for a code page path.
std::FILE* OpenFile(const char* path, const char* mode);

// Test hosts use this to make a fault happen inside the file layer: while
// set, |hook| runs at the start of every ReadWholeFile and
// WriteFileAtomically with the path, and may throw.  Null clears it.
void SetFileAccessHookForTesting(void (*hook)(const char* path));

}  // namespace platform

#endif  // PLATFORM_FILE_IO_H_

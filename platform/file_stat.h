// The version of a file without reading it.  Paths are code page text.
#ifndef PLATFORM_FILE_STAT_H_
#define PLATFORM_FILE_STAT_H_

#include "platform/file_io.h"

namespace platform {

// Fills |version| with the version of the regular file at |path|.  False
// (and |version| not known) when there is none: missing, or something other
// than a regular file.  Never blocks on what the path names.
bool StatFileVersion(const char* path, FileVersion& version);

// As StatFileVersion, but the path's names are taken as they are spelled:
// where the file system tells case apart, none is matched in another case
// (platform/path_case.h), so that a path that is not there costs one stat.
// Where it does not, the same as StatFileVersion.
bool StatFileVersionAsSpelled(const char* path, FileVersion& version);

}  // namespace platform

#endif  // PLATFORM_FILE_STAT_H_

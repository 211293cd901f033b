// One spelling for each file, to key what is kept per file.
#ifndef PLATFORM_RESOLVED_PATH_H_
#define PLATFORM_RESOLVED_PATH_H_

#include <string>

namespace platform {

// The absolute path of the file at code page |path| with its directory's
// links, "." and ".." resolved (and, on Windows, in one case), as UTF-8.
// The file itself need not exist; a directory that cannot be resolved
// leaves the path as given.
std::string ResolvedPath(const char* path);

}  // namespace platform

#endif  // PLATFORM_RESOLVED_PATH_H_

// Paths on a file system that tells case apart, read as Windows reads them.
//
// Project and file names reach the plug-in in whatever case the client or
// the host used (the file list's project name comes in lower case), while
// the directories on disk keep the case they were made with.  Windows finds
// them all the same; here a name that does not exist is matched against
// the entries of its directory without regard to ASCII case, which are read
// once per version of the directory (platform/directory_listings.h).
#ifndef PLATFORM_PATH_CASE_H_
#define PLATFORM_PATH_CASE_H_

#include <sys/stat.h>

#include <string>

namespace platform {

// |native| (a UTF-8 path) with each component that does not exist replaced
// by the one entry of its directory that differs from it only in ASCII case.
// An existing component is kept as it is (of two entries differing only in
// case, the exact one wins); where no entry or more than one matches, the
// rest of the path is kept as given.  A path that exists costs one lstat.
std::string MatchPathCase(const std::string& native);

// stat(2) of what MatchPathCase(|native|) names, following links: the same
// answer, but a path that exists as given costs one stat and no lstat.
bool StatMatchingCase(const std::string& native, struct stat& st);

}  // namespace platform

#endif  // PLATFORM_PATH_CASE_H_

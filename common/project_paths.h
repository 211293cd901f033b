// Where a project's files are.  Paths are code page text; empty means none.
#ifndef COMMON_PROJECT_PATHS_H_
#define COMMON_PROJECT_PATHS_H_

#include "platform/orvelfc/ovstring.h"

namespace rfe {

// The full path of the project's Regions.json (the file need not exist), or
// empty when either name is empty or not a plain name (".", "..", a path or
// an absolute name), the tileset library knows no such project, or its
// directory does not exist.
COVString GetRegionsJsonPath(const char* depot, const char* prj_code);
// As GetRegionsJsonPath, but the project's directory is not looked at:
// |directory| receives it, for a caller that tests it only when it finds
// no file at the path (a file there shows that the directory exists).
COVString GetRegionsJsonPathUntested(const char* depot, const char* prj_code, COVString* directory);

// The project's data directory "<plug-in dir>/<publish depot>/<project>/KWQZPData/"
// (ending with the separator).  When datasource.json beside the plug-in names
// no publish depot, the plug-in's directory without a trailing separator.
COVString GetProjectDataDir(COVString project);

// As GetProjectDataDir, telling also whether the publish depot was found.
COVString LookupProjectDataDir(const COVString& project, bool* publish_found);

// The directory of the plug-in library, without a trailing separator.
COVString GetPluginDirectory();

// True for a name that stands for one directory entry: not empty, not "."
// or "..", without "/" or "\\" (and, on Windows, without ":" and not ending
// with "." or a blank).
bool IsPlainName(const char* name);

// False for a name that ends with "." or a blank, which Windows drops from
// the names of a path.
bool NameEndIsKept(const COVString& name);

bool FileExists(const char* path);       // an existing file, not a directory
bool DirectoryExists(const char* path);  // an existing directory

}  // namespace rfe

#endif  // COMMON_PROJECT_PATHS_H_

/*
 * Builds the paths of a project's files and tests what exists on disk. For Regions.json, the depot
 * and project names are checked first, the host then maps them to a directory, and the file name
 * is appended; a failure on the way gives an empty path. The data directory is instead put
 * together from the plug-in's own directory and a depot name read from datasource.json, and falls
 * back to the plug-in's directory.
 */
#include "common/project_paths.h"

#include <memory>

#include "platform/host_api.h"
#include "platform/orvelfc/json.h"
#include "platform/path_sep.h"
#include "platform/plugin_module.h"
#include "platform/win_api.h"

namespace rfe {

namespace {

constexpr char kLongPathPrefix[] = "\\\\?\\";

void RemoveLongPathPrefix(COVString& path) {
  const int at = path.Find(kLongPathPrefix);
  // 4 is the prefix's length once its escapes are resolved, so the two must change together:
  // \\?\D:\data becomes D:\data.
  if (at >= 0) path.Delete(at, 4);
}

}  // namespace

bool NameEndIsKept(const COVString& name) {
  const int length = name.GetLength();
  // Must come first, as the index below would wrap for length 0. IsPlainName has already refused
  // empty names by the time it asks.
  if (length == 0) return true;
  const char last = name.str()[static_cast<size_t>(length) - 1];
  return last != '.' && last != ' ';
}

bool IsPlainName(const char* name) {
  const COVString text(name);
  if (text.IsEmpty() || text == "." || text == "..") return false;
  if (text.Find('/') >= 0 || text.Find('\\') >= 0) return false;
#if defined(_WIN32)
  // Windows drops trailing dots and blanks from a path's names, so "..." or
  // "x." would name another entry than the one that was checked.
  if (text.Find(':') >= 0 || !NameEndIsKept(text)) return false;
#endif
  return true;
}

COVString GetRegionsJsonPathUntested(const char* depot, const char* prj_code, COVString* directory) {
  *directory = COVString();
  if (prj_code == nullptr || *prj_code == '\0' || depot == nullptr || *depot == '\0') return COVString();
  // A name that is not a plain name could lead the path out of the depot.
  if (!IsPlainName(depot) || !IsPlainName(prj_code)) return COVString();
  // The host's array is owned here and released with delete[], on the early returns too.
  std::unique_ptr<char[]> found(ovGetDepotPrjPath(depot, prj_code));
  if (!found) return COVString();
  COVString path(found.get());
  found.reset();
  RemoveLongPathPrefix(path);
  if (path.IsEmpty()) return COVString();
  *directory = path;
  return path + OV_PATH_SEP_STR "Regions.json";
}

COVString GetRegionsJsonPath(const char* depot, const char* prj_code) {
  COVString directory;
  const COVString path = GetRegionsJsonPathUntested(depot, prj_code, &directory);
  // The directory is tested only when there is a path, since it may be empty otherwise.
  return path.IsEmpty() || !DirectoryExists(directory) ? COVString() : path;
}

COVString GetPluginDirectory() { return COVString(platform::ModuleDirectory()); }

COVString LookupProjectDataDir(const COVString& project, bool* publish_found) {
  COVString dir = GetPluginDirectory();
  CMyJsonObj datasource;
  // The outcome is not tested here; the lookup below alone decides whether a depot was found.
  OVJsonUtils::ReadJsonFile(dir + OV_PATH_SEP_STR "datasource.json", datasource, nullptr);
  CMyJsonValue publish;
  // A publish value that is not a string counts as not found.
  const bool found = datasource.ValueEx("depots\\publish", publish, false) && publish.IsStr();
  if (found) {
    const COVString depot = publish.ValueStr();
    COVString data;
    // With dir D:\p, depot pub and project X, Windows separators give D:\p\pub\X\KWQZPData\. The
    // text is built in a second string because dir is itself an argument.
    data.Format("%s" OV_PATH_SEP_STR "%s" OV_PATH_SEP_STR "%s" OV_PATH_SEP_STR "KWQZPData" OV_PATH_SEP_STR,
                dir.GetString(), depot.GetString(), project.GetString());
    dir = data;
  }
  if (publish_found != nullptr) *publish_found = found;
  return dir;
}

COVString GetProjectDataDir(COVString project) { return LookupProjectDataDir(project, nullptr); }

bool FileExists(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit among them, so without the first
  // test a missing path would pass as a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace rfe

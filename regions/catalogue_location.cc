#include "regions/catalogue_location.h"

#include <string>

#include "common/cp_text.h"
#include "common/project_paths.h"
#include "platform/file_stat.h"
#include "regions/failure_log.h"

namespace rfe {

namespace {

bool HoldsNul(const COVString& text) { return text.str().find('\0') != std::string::npos; }

// The catalogue's path, its project's directory not yet looked at.
COVString UntestedPath(const COVString& depot, const COVString& prj_code, COVString* directory) {
  // A name cut short at a NUL would stand for another project.
  if (HoldsNul(depot) || HoldsNul(prj_code)) {
    *directory = COVString();
    return COVString();
  }
  return GetRegionsJsonPathUntested(depot, prj_code, directory);
}

// Logs which of the two was not found: the depot (the host names no
// directory for it, or the one it names is not there) or the project (a
// depot's directory without the project's); or that a name is none.
void LogNotFound(const COVString& depot, const COVString& prj_code, const COVString& directory) {
  std::string cause;
  if (directory.IsEmpty()) {
    cause = IsPlainName(depot) && IsPlainName(prj_code) && !HoldsNul(depot) && !HoldsNul(prj_code)
                ? "depot " + DepotRelative(depot) + " not found"
                : "depot " + DepotRelative(depot) + " or project " + DepotRelative(prj_code) + " is no plain name";
  } else {
    const std::string project(directory.str());
    const std::size_t cut = project.find_last_of("/\\");
    const bool depot_there = cut != std::string::npos && DirectoryExists(project.substr(0, cut).c_str());
    cause = depot_there ? "project " + DepotRelative(prj_code) + " not found in depot " + DepotRelative(depot)
                        : "depot " + DepotRelative(depot) + " not found (its directory is missing)";
  }
  LogCause({u8"获取项目路径失败", cause});
}

bool NoPath(const COVString& depot, const COVString& prj_code, const COVString& directory, COVString* path,
            COVString* error) {
  // Converted once: a name that is no project is answered about as fast as
  // one that is.
  static const COVString kNoProject = CpText(u8"获取项目路径失败，请检查项目名和仓库名！");
  LogNotFound(depot, prj_code, directory);
  *path = COVString();
  *error = kNoProject;
  return false;
}

}  // namespace

bool LocateCatalogue(const COVString& depot, const COVString& prj_code, COVString* path, COVString* error) {
  COVString directory;
  *path = UntestedPath(depot, prj_code, &directory);
  if (!path->IsEmpty() && DirectoryExists(directory)) return true;
  return NoPath(depot, prj_code, directory, path, error);
}

bool LocateCatalogueVersion(const COVString& depot, const COVString& prj_code, COVString* path, COVString* error,
                            platform::FileVersion* seen) {
  *seen = platform::FileVersion{};
  COVString directory;
  *path = UntestedPath(depot, prj_code, &directory);
  if (path->IsEmpty()) return NoPath(depot, prj_code, directory, path, error);
  // A file at the path as spelled, the usual case, costs one stat.  Else
  // the project's directory decides whether there is a project at all,
  // before the file is looked for in another case: a name that is no
  // project costs what finding its directory missing does.
  if (platform::StatFileVersionAsSpelled(*path, *seen)) return true;
  if (!DirectoryExists(directory)) return NoPath(depot, prj_code, directory, path, error);
  platform::StatFileVersion(*path, *seen);
  return true;
}

bool LocateExistingCatalogue(const COVString& depot, const COVString& prj_code, COVString* path, COVString* error,
                             platform::FileVersion* seen) {
  if (!LocateCatalogueVersion(depot, prj_code, path, error, seen)) return false;
  if (seen->known || FileExists(*path)) return true;
  *error = CpText(u8"Region.json不存在！");
  return false;
}

}  // namespace rfe

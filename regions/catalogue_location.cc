#include "regions/catalogue_location.h"

#include <string>

#include "common/cp_text.h"
#include "common/project_paths.h"
#include "platform/file_stat.h"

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

bool NoPath(COVString* path, COVString* error) {
  // Converted once: a name that is no project is answered about as fast as
  // one that is.
  static const COVString kNoProject = CpText(u8"获取项目路径失败，请检查项目名和仓库名！");
  *path = COVString();
  *error = kNoProject;
  return false;
}

}  // namespace

bool LocateCatalogue(const COVString& depot, const COVString& prj_code, COVString* path, COVString* error) {
  COVString directory;
  *path = UntestedPath(depot, prj_code, &directory);
  if (!path->IsEmpty() && DirectoryExists(directory)) return true;
  return NoPath(path, error);
}

bool LocateCatalogueVersion(const COVString& depot, const COVString& prj_code, COVString* path, COVString* error,
                            platform::FileVersion* seen) {
  *seen = platform::FileVersion{};
  COVString directory;
  *path = UntestedPath(depot, prj_code, &directory);
  if (path->IsEmpty()) return NoPath(path, error);
  // A file at the path as spelled, the usual case, costs one stat.  Else
  // the project's directory decides whether there is a project at all,
  // before the file is looked for in another case: a name that is no
  // project costs what finding its directory missing does.
  if (platform::StatFileVersionAsSpelled(*path, *seen)) return true;
  if (!DirectoryExists(directory)) return NoPath(path, error);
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

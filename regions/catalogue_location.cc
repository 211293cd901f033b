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
  *path = COVString();
  *error = CpText(u8"获取项目路径失败，请检查项目名和仓库名！");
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
  if (!path->IsEmpty() && (platform::StatFileVersion(*path, *seen) || DirectoryExists(directory))) return true;
  return NoPath(path, error);
}

bool LocateExistingCatalogue(const COVString& depot, const COVString& prj_code, COVString* path, COVString* error) {
  if (!LocateCatalogue(depot, prj_code, path, error)) return false;
  if (FileExists(*path)) return true;
  *error = CpText(u8"Region.json不存在！");
  return false;
}

}  // namespace rfe

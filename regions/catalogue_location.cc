#include "regions/catalogue_location.h"

#include <string>

#include "common/cp_text.h"
#include "common/project_paths.h"

namespace rfe {

namespace {

bool HoldsNul(const COVString& text) { return text.str().find('\0') != std::string::npos; }

}  // namespace

bool LocateCatalogue(const COVString& depot, const COVString& prj_code, COVString* path, COVString* error) {
  // A name cut short at a NUL would stand for another project.
  *path = HoldsNul(depot) || HoldsNul(prj_code) ? COVString() : GetRegionsJsonPath(depot, prj_code);
  if (!path->IsEmpty()) return true;
  *error = CpText(u8"获取项目路径失败，请检查项目名和仓库名！");
  return false;
}

bool LocateExistingCatalogue(const COVString& depot, const COVString& prj_code, COVString* path, COVString* error) {
  if (!LocateCatalogue(depot, prj_code, path, error)) return false;
  if (FileExists(*path)) return true;
  *error = CpText(u8"Region.json不存在！");
  return false;
}

}  // namespace rfe

#include "regions/catalogue_location.h"

#include "common/cp_text.h"
#include "common/project_paths.h"
#include "plugin/response.h"

bool LocateCatalogue(EXTENSION_CONTROL_BLOCK* request, const char* depot, const char* prjCode, COVString& path) {
  path = GetRegionsJsonPath(depot, prjCode);
  if (!path.IsEmpty()) return true;
  SendErrorResponse(request, CpText(u8"获取项目路径失败，请检查项目名和仓库名！"));
  return false;
}

bool LocateExistingCatalogue(EXTENSION_CONTROL_BLOCK* request, const char* depot, const char* prjCode,
                             COVString& path) {
  if (!LocateCatalogue(request, depot, prjCode, path)) return false;
  if (FileExists(path)) return true;
  SendErrorResponse(request, CpText(u8"Region.json不存在！"));
  return false;
}

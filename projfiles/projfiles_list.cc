#include <vector>

#include "common/cp_text.h"
#include "common/error_position.h"
#include "common/project_paths.h"
#include "common/response.h"
#include "common/text_split.h"
#include "platform/orvelfc/json.h"
#include "platform/path_sep.h"
#include "projfiles/projfiles_dispatch.h"

namespace rfe {

namespace {

// A project name may name a directory below the publish depot, "/" and all,
// but must not lead out of it: no "." or ".." segment, no leading "/", no "\\".
bool IsSafeProjectName(const COVString& project) {
  if (project.IsEmpty()) return true;  // looks directly under the depot
  if (project.Find('\\') >= 0 || project.Find('/') == 0) return false;
  std::vector<COVString> segments;
  SplitString(project, "/", segments);
  for (const COVString& segment : segments) {
    if (segment == "." || segment == "..") return false;
#if defined(_WIN32)
    if (!NameEndIsKept(segment)) return false;  // Windows would drop the dots or blanks
#endif
  }
  return true;
}

void SendMissingListFile(EXTENSION_CONTROL_BLOCK* request, const COVString& path) {
  COVString message;
  message.Format(CpText(u8"项目资料文件=%s不存在！").GetString(), path.GetString());
  SendErrorResponse(request, message);
}

}  // namespace

COVString GetProjectFilesJsonPath(const COVString& data_dir) {
  const int length = data_dir.GetLength();
  const bool ends_with_separator = length > 0 && data_dir.ReverseFind(OV_PATH_SEP) == length - 1;
  return ends_with_separator ? data_dir + "OrvelQZPFiles.json" : data_dir + OV_PATH_SEP_STR "OrvelQZPFiles.json";
}

bool HandleProjfilesList(EXTENSION_CONTROL_BLOCK* request, COVString project, int* position) {
  const Breadcrumb crumb(position);
  crumb.Store(1);

  bool publish_found = false;
  const COVString data_dir = LookupProjectDataDir(project, &publish_found);
  const COVString path = GetProjectFilesJsonPath(data_dir);
  // Without a publish depot, or with a name that leads elsewhere, there is
  // no list to open: the answer names the path where it would have been.
  if (!publish_found || !IsSafeProjectName(project) || !FileExists(path)) {
    SendMissingListFile(request, path);
    return false;
  }

  crumb.Store(2);
  CMyJsonObj list;
  const bool read = OVJsonUtils::ReadJsonFile(path, list, nullptr);
  crumb.Store(3);
  if (read) {
    crumb.Store(4);
    list.AddItem("ProjPath", data_dir);
    SendJsonResponse(request, &list);
  } else {
    crumb.Store(10);
    SendErrorResponse(request, CpText(u8"获取项目资料列表数据失败！"));
  }
  crumb.Store(11);
  return true;
}

}  // namespace rfe

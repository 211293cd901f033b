#include "regions/regions_file.h"

#include <string>

#include "common/cp_text.h"
#include "common/entity_tag.h"
#include "common/plugin_log.h"
#include "common/project_paths.h"
#include "common/response.h"
#include "regions/catalogue_store.h"
#include "regions/failure_log.h"

namespace rfe {

CMyJsonObj MakeEmptyCatalogue() {
  CMyJsonObj catalogue;
  catalogue.AddItem("regions", nullptr, 0);
  catalogue.AddItem("nextId", 1);
  return catalogue;
}

const std::string& EmptyCatalogueTag() {
  static const std::string tag = [] {
    const CMyJsonObj catalogue = MakeEmptyCatalogue();
    return EntityTagOf(MakeUtf8JsonText(&catalogue).get());
  }();
  return tag;
}

void SendEmptyCatalogueResponse(EXTENSION_CONTROL_BLOCK* request, std::string_view tag) {
  const CMyJsonObj catalogue = MakeEmptyCatalogue();
  SendJsonResponse(request, &catalogue, tag);
}

namespace {

// |path| without its last name.
std::string ParentDirectory(const char* path) {
  const std::string spelled(path != nullptr ? path : "");
  const std::size_t cut = spelled.find_last_of("/\\");
  return cut == std::string::npos ? std::string(".") : spelled.substr(0, cut);
}

}  // namespace

bool CreateEmptyRegionsJson(COVString path) {
  PluginLog(CpText(u8"创建Regions.json！"));
  const std::string empty = MakeEmptyCatalogue().DumpUtf8();
  // Two first adds (of this process or another) may both have found the
  // file missing; the one that comes second keeps what the first wrote.
  std::string cause;
  const CatalogueCreate created = CreateCatalogueIfMissing(path, empty, &cause);
  // Logged after the locks are given back: nothing of the host's runs under them.
  if (created == CatalogueCreate::kTimedOut) {
    PluginLog(CpText(u8"创建Regions.json时读写锁等待超时！"));
    return false;
  }
  if (created == CatalogueCreate::kFailed) {
    PluginLog(CpText(u8"创建Regions.json失败！"));
    PluginLog(path);
    // The answer asks to check that the project's directory exists; the
    // log says whether it does.
    const std::string directory = ParentDirectory(path);
    if (!DirectoryExists(directory.c_str())) cause += "; the project directory does not exist";
    LogCause({u8"创建Regions.json失败", cause});
    return false;
  }
  return true;
}

}  // namespace rfe

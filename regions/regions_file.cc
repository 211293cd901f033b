#include "regions/regions_file.h"

#include "common/cp_text.h"
#include "common/lock_holders.h"
#include "common/plugin_log.h"
#include "common/project_paths.h"
#include "common/response.h"
#include "regions/catalogue_store.h"
#include "regions/regions_lock.h"

namespace rfe {

CMyJsonObj MakeEmptyCatalogue() {
  CMyJsonObj catalogue;
  catalogue.AddItem("regions", nullptr, 0);
  catalogue.AddItem("nextId", 1);
  return catalogue;
}

void SendEmptyCatalogueResponse(EXTENSION_CONTROL_BLOCK* request) {
  const CMyJsonObj catalogue = MakeEmptyCatalogue();
  SendJsonResponse(request, &catalogue);
}

bool CreateEmptyRegionsJson(COVString path) {
  PluginLog(CpText(u8"创建Regions.json！"));
  const CMyJsonObj catalogue = MakeEmptyCatalogue();

  bool saved;
  {
    WriteLockHolder lock(g_RegionsLock, kRegionsLockTries);
    if (!lock.Held()) {
      PluginLog(CpText(u8"创建Regions.json时读写锁等待超时！"));
      return false;
    }
    // Two first adds may both have found the file missing; the one that
    // comes second must not replace what the first one has written since.
    if (FileExists(path)) return true;
    saved = SaveCatalogueFile(path, catalogue);
  }
  // Logged after the release: nothing of the host's runs under the lock.
  if (!saved) {
    PluginLog(CpText(u8"创建Regions.json失败！"));
    PluginLog(path);
  }
  return saved;
}

}  // namespace rfe

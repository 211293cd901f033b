#include "regions/catalogue_store.h"

#include "common/plugin_settings.h"
#include "platform/file_io.h"

namespace rfe {

bool ReadCatalogueFile(const COVString& path, CMyJsonObj& catalogue) {
  return OVJsonUtils::ReadJsonFile(path, catalogue, nullptr, MaxCatalogueBytes());
}

bool SaveCatalogueFile(const COVString& path, const CMyJsonObj& catalogue) {
  if (!OVJsonUtils::SaveJsonFile(path, catalogue, nullptr, MaxCatalogueBytes())) return false;
  platform::RemoveStaleTemporaries(path);
  return true;
}

}  // namespace rfe

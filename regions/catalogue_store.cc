#include "regions/catalogue_store.h"

#include <algorithm>
#include <cstdint>

#include "common/plugin_settings.h"

namespace rfe {

std::size_t CatalogueCacheBudget() { return static_cast<std::size_t>(std::min<std::uint64_t>(CacheBytes(), SIZE_MAX)); }

std::size_t CatalogueMaxBytes() {
  return static_cast<std::size_t>(std::min<std::uint64_t>(MaxCatalogueBytes(), SIZE_MAX));
}

CatalogueCache& SharedCatalogueCache() {
  static CatalogueCache cache(CatalogueCacheBudget());
  return cache;
}

}  // namespace rfe

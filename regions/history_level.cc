/*
 * Reads the catalogue's tag and, when the history is on and does not name that version, has it
 * recorded and reads the tag again.
 */
#include "regions/history_level.h"

#include <memory>

#include "common/plugin_settings.h"
#include "regions/catalogue_store.h"
#include "regions/history_journal.h"

namespace rfe {

bool LevelHistory(const char* path, std::string& tag) {
  tag.clear();
  std::shared_ptr<const std::string> text;
  const CatalogueRead read = ReadCatalogueText(path, text, platform::FileVersion{}, nullptr, &tag);
  if (read == CatalogueRead::kTimedOut) return false;
  if (read != CatalogueRead::kRead) {
    tag.clear();
    return true;
  }
  if (!HistorySettings().history || HistoryNames(path, tag)) return true;
  // On this failure |tag| still holds the first read's value, so callers must go by the result.
  if (!LevelCatalogueHistory(path)) return false;
  // The version may have moved on meanwhile; the history names it too.
  if (ReadCatalogueText(path, text, platform::FileVersion{}, nullptr, &tag) != CatalogueRead::kRead) tag.clear();
  return true;
}

}  // namespace rfe

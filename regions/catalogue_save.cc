#include "regions/catalogue_save.h"

#include "common/cp_text.h"
#include "common/plugin_log.h"
#include "platform/file_io.h"

namespace rfe {

bool SaveCatalogueFile(const char* path, std::string_view text, platform::PendingFlush* records) {
  switch (platform::SaveFileAtomically(path, text, records)) {
    case platform::SaveResult::kDurable:
      return true;
    case platform::SaveResult::kNotFlushed:
      PluginLog(CpText(u8"Regions.json已保存，但其目录未能写入磁盘，断电可能使其回到保存前：") + path);
      return true;
    case platform::SaveResult::kFailed:
      break;
  }
  return false;
}

}  // namespace rfe

#include "common/plugin_log.h"

#include <string>

#include "platform/host_api.h"

namespace rfe {

void PluginLog(const char* message) {
  // The module name and a full-width colon (U+FF1A, bytes A3 BA in the code page).
  std::string line = "RegionFilesExtender\xA3\xBA";
  line += message ? message : "";
  line += '\n';
  ovOutputLog(line.c_str());
}

}  // namespace rfe

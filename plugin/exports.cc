/*
 * Gives the host its C entry points: start and stop are logged, the settings are loaded at start,
 * and each request goes through the guard.
 */
#include "plugin/exports.h"

#include "common/plugin_log.h"
#include "common/plugin_settings.h"
#include "plugin/request_guard.h"

RFE_EXPORT bool ovEntryPoint(int type) {
  rfe::PluginLog("ovEntryPoint");
  if (type == 1) {
    rfe::PluginLog("InitApplication");
    rfe::LoadPluginSettings();
  }
  if (type == 2) rfe::PluginLog("ExitApplication");
  return true;
}

RFE_EXPORT int ovGetApiVersion() { return 1; }

RFE_EXPORT bool ovProcessRequest(EXTENSION_CONTROL_BLOCK* request) { return rfe::RunRequestGuarded(request); }

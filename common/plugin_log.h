// PluginLog: one line to the server log, "RegionFilesExtender：" + message + "\n",
// in one call of the host's ovOutputLog.  Message and line are code page text.
#ifndef COMMON_PLUGIN_LOG_H_
#define COMMON_PLUGIN_LOG_H_

namespace rfe {

void PluginLog(const char* message);

}  // namespace rfe

#endif  // COMMON_PLUGIN_LOG_H_

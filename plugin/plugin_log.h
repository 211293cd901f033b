// PluginLog: one line to the server log, "RegionFilesExtender：" + message + "\n",
// in one call of the host's ovOutputLog.  Message and line are code page text.
#ifndef PLUGIN_PLUGIN_LOG_H_
#define PLUGIN_PLUGIN_LOG_H_

void PluginLog(const char* message);

#endif  // PLUGIN_PLUGIN_LOG_H_

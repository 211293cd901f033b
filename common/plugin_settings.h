// The plug-in's own settings: optional members of "RegionFilesExtender.json"
// in the directory of the plug-in library, read once, on first use.  No file
// means the defaults; a member that is missing keeps its default, and one
// that is not a whole number of at least 1 keeps it too, with a log line.
//
//   maxCatalogueBytes  the largest catalogue file read or written (64 MiB)
//   cacheBytes         the memory that cached catalogues may hold (256 MiB)
//   history            false: no catalogue keeps a history (true)
//   historyKeepChanges a history keeps at least this many last changes (1000)
//   historyKeepDays    and every change of this many last days (30)
//   historyMaxBytes    unless its log and copies pass this size, which wins (256 MiB)
#ifndef COMMON_PLUGIN_SETTINGS_H_
#define COMMON_PLUGIN_SETTINGS_H_

#include <cstdint>

#include "platform/orvelfc/ovstring.h"

namespace rfe {

inline constexpr char kPluginSettingsFile[] = "RegionFilesExtender.json";
inline constexpr std::uint64_t kDefaultMaxCatalogueBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kDefaultCacheBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kDefaultHistoryKeepChanges = 1000;
inline constexpr std::uint64_t kDefaultHistoryKeepDays = 30;
inline constexpr std::uint64_t kDefaultHistoryMaxBytes = std::uint64_t{256} << 20;

struct PluginSettings {
  std::uint64_t max_catalogue_bytes = kDefaultMaxCatalogueBytes;
  std::uint64_t cache_bytes = kDefaultCacheBytes;
  bool history = true;
  std::uint64_t history_keep_changes = kDefaultHistoryKeepChanges;
  std::uint64_t history_keep_days = kDefaultHistoryKeepDays;
  std::uint64_t history_max_bytes = kDefaultHistoryMaxBytes;
};

// Reads the settings file at |path| (code page text).  Never fails: what
// cannot be used is logged and replaced by its default.
PluginSettings ReadPluginSettings(const COVString& path);

// Reads the settings of the process from beside the plug-in, unless they
// were read before: the plug-in calls it when the application starts.
void LoadPluginSettings();

// The settings of the process, read on the first call of any of these
// if not before; safe to call from any thread.
std::uint64_t MaxCatalogueBytes();
std::uint64_t CacheBytes();
// The history settings as one record.
PluginSettings HistorySettings();

// Replaces the settings of the process until called again with null (the
// file's settings then hold again).  For tests.
void SetPluginSettingsForTesting(const PluginSettings* settings);

}  // namespace rfe

#endif  // COMMON_PLUGIN_SETTINGS_H_

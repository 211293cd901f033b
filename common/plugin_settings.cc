/*
 * Turns an optional JSON file into a record of limits and switches, and serves that record to the
 * rest of the process. Parsing starts from a record full of defaults and overwrites only the
 * members that pass their check, so bad input costs a log line and not a failure. The getters go
 * through one cached record, unless the test override is on; then they read a set of atomics
 * instead.
 */
#include "common/plugin_settings.h"

#include <atomic>

#include "common/cp_text.h"
#include "common/plugin_log.h"
#include "common/project_paths.h"
#include "platform/file_io.h"
#include "platform/orvelfc/json.h"
#include "platform/path_sep.h"
#include "platform/plugin_module.h"

namespace rfe {

namespace {

// A settings file is a few lines; anything larger is not one.
constexpr std::uint64_t kMaxSettingsBytes = 1 << 20;

// Sets |out| from member |name| when it is a whole number of at least 1.
void ReadLimit(const CMyJsonObj& file, const char* name, std::uint64_t& out) {
  CMyJsonValue value;
  if (!file.Value(name, value)) return;
  const OVJson& node = value.Node();
  // Zero, a negative number or a text fails this test and leaves |out| as the caller set it; a
  // missing member has already returned without a log line.
  if (node.is_number_unsigned() && node.get<std::uint64_t>() >= 1) {
    out = node.get<std::uint64_t>();
    return;
  }
  PluginLog(CpText(u8"设置项无效，使用默认值："));
  PluginLog(name);
}

// Sets |out| from member |name| when it is true or false.
void ReadSwitch(const CMyJsonObj& file, const char* name, bool& out) {
  CMyJsonValue value;
  if (!file.Value(name, value)) return;
  if (value.Node().is_boolean()) {
    out = value.Node().get<bool>();
    return;
  }
  PluginLog(CpText(u8"设置项无效，使用默认值："));
  PluginLog(name);
}

// The local static makes concurrent first callers wait for a single read of the file. Later edits
// to the file go unseen until the process restarts.
const PluginSettings& FileSettings() {
  static const PluginSettings settings =
      ReadPluginSettings(COVString(platform::ModuleDirectory()) + OV_PATH_SEP_STR + kPluginSettingsFile);
  return settings;
}

// The values below count only while this flag is true; their initial zeros are never served as
// limits.
std::atomic<bool> g_overridden{false};
std::atomic<std::uint64_t> g_max_catalogue_bytes{0};
std::atomic<std::uint64_t> g_cache_bytes{0};
std::atomic<bool> g_history{true};
std::atomic<std::uint64_t> g_history_keep_changes{0};
std::atomic<std::uint64_t> g_history_keep_days{0};
std::atomic<std::uint64_t> g_history_max_bytes{0};

}  // namespace

PluginSettings ReadPluginSettings(const COVString& path) {
  PluginSettings settings;
  std::string bytes;
  if (!platform::ReadWholeFile(path, bytes, nullptr, kMaxSettingsBytes)) {
    // A missing file is the usual case and quiet; anything else is told.
    if (FileExists(path)) {
      PluginLog(CpText(u8"设置文件无法读取，使用默认值："));
      PluginLog(path);
    }
    return settings;
  }
  CMyJsonObj file;
  const bool parsed = OVJsonUtils::FindFileJsonText(
      bytes, [&file](const std::string& text, bool) { return file.LoadUtf8(text, ovjson::kStoredLevels); });
  if (!parsed) {
    PluginLog(CpText(u8"设置文件无法解析，使用默认值："));
    PluginLog(path);
    return settings;
  }
  // Each member stands alone: with "cacheBytes": 0 and "history": false, the cache keeps 268435456
  // bytes, two log lines name the bad member, and history is still turned off.
  ReadLimit(file, "maxCatalogueBytes", settings.max_catalogue_bytes);
  ReadLimit(file, "cacheBytes", settings.cache_bytes);
  ReadSwitch(file, "history", settings.history);
  ReadLimit(file, "historyKeepChanges", settings.history_keep_changes);
  ReadLimit(file, "historyKeepDays", settings.history_keep_days);
  ReadLimit(file, "historyMaxBytes", settings.history_max_bytes);
  return settings;
}

// Called for its effect alone: the file is read and its complaints logged now, not during a later
// request.
void LoadPluginSettings() { FileSettings(); }

std::uint64_t MaxCatalogueBytes() {
  if (g_overridden.load(std::memory_order_acquire)) return g_max_catalogue_bytes.load(std::memory_order_relaxed);
  return FileSettings().max_catalogue_bytes;
}

std::uint64_t CacheBytes() {
  if (g_overridden.load(std::memory_order_acquire)) return g_cache_bytes.load(std::memory_order_relaxed);
  return FileSettings().cache_bytes;
}

PluginSettings HistorySettings() {
  if (!g_overridden.load(std::memory_order_acquire)) return FileSettings();
  // Only the history fields are filled from the override; the catalogue and cache limits in this
  // record stay at their defaults.
  PluginSettings settings;
  settings.history = g_history.load(std::memory_order_relaxed);
  settings.history_keep_changes = g_history_keep_changes.load(std::memory_order_relaxed);
  settings.history_keep_days = g_history_keep_days.load(std::memory_order_relaxed);
  settings.history_max_bytes = g_history_max_bytes.load(std::memory_order_relaxed);
  return settings;
}

void SetPluginSettingsForTesting(const PluginSettings* settings) {
  if (settings == nullptr) {
    g_overridden.store(false, std::memory_order_release);
    return;
  }
  g_max_catalogue_bytes.store(settings->max_catalogue_bytes, std::memory_order_relaxed);
  g_cache_bytes.store(settings->cache_bytes, std::memory_order_relaxed);
  g_history.store(settings->history, std::memory_order_relaxed);
  g_history_keep_changes.store(settings->history_keep_changes, std::memory_order_relaxed);
  g_history_keep_days.store(settings->history_keep_days, std::memory_order_relaxed);
  g_history_max_bytes.store(settings->history_max_bytes, std::memory_order_relaxed);
  // Stored last, with release order, so that a getter whose acquire load sees true also sees the
  // values stored above.
  g_overridden.store(true, std::memory_order_release);
}

}  // namespace rfe

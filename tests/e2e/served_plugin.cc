/*
 * Lays out a plug-in directory and a depot in a scratch directory and runs a server on them. The
 * constructor creates what Start's arguments point to; Client, port and pid use the server that
 * Start stored, so they need a successful Start first. server_ is declared after scratch_ and so
 * destroyed before it: the server is gone when its files are removed.
 */
#include "tests/e2e/served_plugin.h"

namespace e2e {

ServedPlugin::ServedPlugin() {
  std::filesystem::create_directories(plugin_dir() / "publish");
  std::filesystem::create_directories(depot_dir());
  std::filesystem::copy_file(PluginLibraryFile(), plugin_dir() / "RegionFilesExtender.so");
  WriteFile(plugin_dir() / "datasource.json", R"({"depots":{"publish":"publish"}})");
}

void ServedPlugin::AddProject(const std::string& code) { std::filesystem::create_directories(depot_dir() / code); }

void ServedPlugin::AddFileList(const std::string& name, const std::string& json) {
  WriteFile(plugin_dir() / "publish" / name / "KWQZPData" / "OrvelQZPFiles.json", json);
}

std::string ServedPlugin::Start(const std::vector<std::string>& extra, FileLimit files) {
  std::vector<std::string> args = {"--listen",
                                   "127.0.0.1:0",
                                   "--plugin",
                                   (plugin_dir() / "RegionFilesExtender.so").string(),
                                   "--depot",
                                   std::string(kDepot) + "=" + depot_dir().string(),
                                   "--log",
                                   log_file().string()};
  args.insert(args.end(), extra.begin(), extra.end());
  std::string failure;
  // On failure Start returns null, which server_ then holds, so Stop gives -1.
  server_ = ServerProcess::Start(args, scratch_.path() / "stderr", &failure, files);
  return server_ ? "" : failure;
}

int ServedPlugin::Stop(int signal_number) { return server_ ? server_->Stop(signal_number) : -1; }

std::unique_ptr<HttpClient> ServedPlugin::Client() const { return std::make_unique<HttpClient>(server_->port()); }

}  // namespace e2e

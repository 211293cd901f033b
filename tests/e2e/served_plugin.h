// A scratch installation of the plug-in, served by a real orvel-server on
// 127.0.0.1 and a free port:
//
//   <scratch>/plugin/RegionFilesExtender.so  a copy of the plug-in under test
//   <scratch>/plugin/datasource.json         names the publish depot "publish"
//   <scratch>/plugin/publish/P/KWQZPData/    project P's data-file list
//   <scratch>/tiles/P/                       project P of depot "tiles"
//   <scratch>/server.log                     the server log
//
// Everything is removed when the object goes.
#ifndef TESTS_E2E_SERVED_PLUGIN_H_
#define TESTS_E2E_SERVED_PLUGIN_H_

#include "tests/e2e/http_client.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/server_process.h"

namespace e2e {

class ServedPlugin {
 public:
  static constexpr const char* kDepot = "tiles";

  ServedPlugin();

  // Makes the directory of project |code| in the depot.
  void AddProject(const std::string& code);
  // Writes project |name|'s data-file list.
  void AddFileList(const std::string& name, const std::string& json);

  // Starts the server with the standard arguments and |extra|; "" on
  // success, else what went wrong.
  std::string Start(const std::vector<std::string>& extra = {}, FileLimit files = {});
  // Sends the server |signal_number| without waiting.
  void Signal(int signal_number) { server_->Signal(signal_number); }
  // Stops it with |signal_number|; its exit status.
  int Stop(int signal_number = SIGTERM);

  int port() const { return server_->port(); }
  pid_t pid() const { return server_->pid(); }
  // A client for the server that sends targets exactly as given.
  std::unique_ptr<HttpClient> Client() const;

  std::string Log() const { return ReadFile(log_file()); }
  std::filesystem::path scratch_dir() const { return scratch_.path(); }
  std::filesystem::path plugin_dir() const { return scratch_.path() / "plugin"; }
  std::filesystem::path depot_dir() const { return scratch_.path() / kDepot; }
  std::filesystem::path log_file() const { return scratch_.path() / "server.log"; }

 private:
  ScratchDir scratch_;
  std::unique_ptr<ServerProcess> server_;
};

// The plug-in that shows what the host hands over (fixtures/probe_plugin.cc).
inline std::string ProbePluginFile() { return PROBE_PLUGIN_FILE; }

// The target of a delivery request: the first prefix, then |rest|.
inline std::string Delivery(const std::string& rest) { return "/cmd.ovx/delivery" + rest; }

}  // namespace e2e

#endif  // TESTS_E2E_SERVED_PLUGIN_H_

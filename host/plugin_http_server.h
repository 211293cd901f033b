// The HTTP side of orvel-server: a cpp-httplib server that hands every
// request, whatever its method, to the plug-in and sends its answer.
//
// HTTP/1.1 with keep-alive, a pool of worker threads (each serves one
// connection at a time), TCP_NODELAY on every connection, read and write
// time-outs, and a body limit: a body over kMaxBodyBytes is answered 413
// without reaching the plug-in.  A request that the plug-in declines gets
// 404.  Every request leaves one access entry in the log: method, target,
// status, body bytes and the time from its routing to its answer.
//
// Bind(), then Run() on one thread; Stop() from any other thread, at any
// time, even before Run() or after it returned: Run() then returns (or
// does not start serving), once the requests under way are answered.
#ifndef HOST_PLUGIN_HTTP_SERVER_H_
#define HOST_PLUGIN_HTTP_SERVER_H_

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

namespace orvel {

class PluginLibrary;
class ServerLog;

class PluginHttpServer {
 public:
  static constexpr size_t kMaxBodyBytes = 8u << 20;  // 8 MiB
  static constexpr int kReadTimeoutSeconds = 5;
  static constexpr int kWriteTimeoutSeconds = 5;
  static constexpr int kKeepAliveTimeoutSeconds = 5;
  static constexpr size_t kKeepAliveMaxRequests = 100000;

  // |plugin| and |log| must outlive the server.
  PluginHttpServer(const PluginLibrary& plugin, ServerLog& log, int threads);

  PluginHttpServer(const PluginHttpServer&) = delete;
  PluginHttpServer& operator=(const PluginHttpServer&) = delete;

  // Binds and listens on |host|:|port| (0: any free port).  Sets |bound_port|
  // on success, |error| (one line) on failure.
  bool Bind(const std::string& host, int port, int* bound_port, std::string* error);

  // Accepts and serves connections until Stop().  False when serving ended
  // for another reason.
  bool Run();

  void Stop();

 private:
  void Serve(const httplib::Request& request, const std::string& body, httplib::Response& response);
  void LogAccess(const httplib::Request& request, const httplib::Response& response);

  const PluginLibrary& plugin_;
  ServerLog& log_;
  httplib::Server http_;
  socket_t listen_socket_ = INVALID_SOCKET;  // the last socket that Bind() made; used only by Bind()

  enum class Phase { kIdle, kServing, kDone };
  std::mutex mutex_;
  std::condition_variable phase_changed_;
  Phase phase_ = Phase::kIdle;  // guarded by mutex_
  bool stop_requested_ = false;  // guarded by mutex_
  bool stop_sent_ = false;       // guarded by mutex_
};

}  // namespace orvel

#endif  // HOST_PLUGIN_HTTP_SERVER_H_

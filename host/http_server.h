// The HTTP side of orvel-server, on Boost.Asio and Beast's parser.
//
// A few I/O threads own the sockets; each connection lives on one of them
// from accept to close, so its state needs no lock.  An idle or slow
// connection costs a socket, a timer and its buffers, never a thread.
// Plug-in calls run on a separate pool of worker threads with a bounded
// queue (full: 503 with "Retry-After: 1").  One request of a connection is
// served at a time, in order: the next pipelined request is read only once
// the current one has been answered.
//
// Deadlines and limits, each answered with its status and a short page:
//   - the head (request line and header lines) within head_timeout of the
//     accept, or of its first byte on a kept-alive connection: 408, close;
//   - no pause over body_timeout while a body arrives: 408, close;
//   - a kept-alive connection silent for idle_timeout is closed;
//   - an answer that the client does not take within idle_timeout: close;
//   - the limits of HttpLimits (431, 414, 413, 400: see request_parser.h);
//   - request bodies held at once by all connections together up to
//     max_buffered_body_bytes (503, close);
//   - at most max_connections open connections: accepting pauses at the
//     limit, and while the process is out of file descriptors.
// Every answer leaves one line in the access log (access_log.h).
//
// Bind(), then Run() on one thread; Stop() from any other thread, at any
// time, even before Run() or after it returned.  Stop closes the listening
// socket and the idle connections, lets every request under way finish and
// be answered, and Run() returns when the last connection has closed.
#ifndef HOST_HTTP_SERVER_H_
#define HOST_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "host/request_parser.h"

namespace orvel {

class AccessLog;
class Metrics;
class RequestRouter;
class ServerLog;

struct ServerLimits {
  HttpLimits http;
  std::chrono::milliseconds head_timeout{10000};
  std::chrono::milliseconds body_timeout{10000};
  std::chrono::milliseconds idle_timeout{60000};
  int max_connections = 10000;
  size_t max_buffered_body_bytes = 256u << 20;
  size_t queue_capacity = 1024;  // plug-in calls waiting for a worker
  int spinning_workers = 0;      // idle workers that watch the queue (WorkerPool)
  // How long an I/O thread with nothing to do looks again before it sleeps.
  std::chrono::microseconds io_watch{0};
};

class HttpServer {
 public:
  // |router|, |log|, |access| and |metrics| (null: none counted) must
  // outlive the server, which counts its answers in |metrics| and tells it
  // its connections and queue while it lives.
  HttpServer(const RequestRouter& router, ServerLog& log, const AccessLog& access, int worker_threads,
             int io_threads, const ServerLimits& limits, Metrics* metrics = nullptr);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  // Binds and listens on |host|:|port| (0: any free port).  Sets
  // |bound_port| on success, |error| (one line) on failure.
  bool Bind(const std::string& host, int port, int* bound_port, std::string* error);

  // Serves until Stop(); true when it ended by Stop().
  bool Run();

  void Stop();

  // The server's inner state, defined and used only in http_server.cc.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace orvel

#endif  // HOST_HTTP_SERVER_H_

// The HTTP side of orvel-server, on Boost.Asio and Beast's parser.
//
// A few I/O threads own the sockets; each connection lives on one of them
// from accept to close (connection.h).  Plug-in calls run on a separate
// pool of worker threads with a bounded queue (full: 503 with
// "Retry-After: 1"); a worker's part of a request ends when the plug-in
// returns (it writes what the socket takes at once, never waiting), and
// the connection's I/O thread sends the rest.  So an idle,
// slow-sending or slow-reading client costs its connection and its
// buffers, never a worker.  One request of a connection is served at a
// time, in order: the next pipelined request is read only once the
// current one has been answered.
//
// Deadlines and limits, each answered with its status and a short page:
//   - the head (request line and header lines) within head_timeout of the
//     accept, or of its first byte on a kept-alive connection: 408, close;
//   - no pause over body_timeout while a body arrives, and the whole body
//     within body_timeout plus its size at body_min_rate bytes a second:
//     408, close;
//   - a kept-alive connection silent for idle_timeout is closed;
//   - an answer of which the client takes (acknowledges) less than
//     send_min_rate bytes a second, or nothing, over a window of
//     send_timeout: close;
//   - the limits of HttpLimits (431, 414, 413, 400: see request_parser.h);
//   - request bodies held at once by all connections together up to
//     max_buffered_body_bytes, paid as they arrive (503, close);
//   - answers held in memory by all connections together up to
//     max_send_bytes; beyond it an answer waits in a spill file;
//   - spill files together up to max_spill_bytes: an answer that does not
//     fit is answered 503 with "Retry-After: 1" before any of it is sent
//     (a change's answer is never refused: it spills past the limit);
//   - at most max_connections open connections: at the limit the
//     connection that has waited longest for its request head, once past
//     head_grace, is closed to make room, else the kept-alive connection
//     idle the longest (else accepting pauses until one closes or a head
//     passes its grace), and accepting pauses while the process is out of
//     file descriptors;
//   - at most max_client_connections of them from one client
//     (max_loopback_connections from a loopback one; an IPv6 client is its
//     network of ipv6_client_prefix_bits): beyond, 503 and close.
// Every request leaves one line in the access log (access_log.h) and is
// counted in the metrics (metrics.h) when it ends: after its answer's last
// byte, or at the close that cut it, with the bytes sent.
//
// Bind(), then Run() on one thread; Stop() from any other thread, at any
// time, even before Run() or after it returned.  Stop closes the listening
// socket and the idle connections; calls that no worker has started are
// answered 503 with "Connection: close"; calls under way finish; answers
// still being sent get stop_grace, then every connection left is closed
// (one whose call is still under way when that call returns).  Run()
// returns when the last connection has closed and the last plug-in call
// has returned.
#ifndef HOST_NET_HTTP_SERVER_H_
#define HOST_NET_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "host/http/client_identity.h"
#include "host/http/request_parser.h"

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
  int max_threads = 0;           // the worker pool grows up to this (WorkerPool); 0: never
  std::chrono::milliseconds send_timeout{10000};
  std::chrono::milliseconds stop_grace{10000};
  size_t body_min_rate = 1024;  // bytes a second; 0: no bound on a body's whole arrival
  size_t send_min_rate = 1024;  // bytes a second an answer's client takes; 0: any byte
  size_t max_send_bytes = 256u << 20;
  std::string spill_dir = "/tmp";  // where answers past max_send_bytes wait
  size_t max_spill_bytes = size_t{1} << 30;  // of all spill files but changes' answers
  int max_client_connections = 2500;
  int max_loopback_connections = 2500;
  // An IPv6 client's share is its network of this many bits (client_share.h).
  int ipv6_client_prefix_bits = 64;
  // At the connection limit, a connection that has waited this long for
  // its request head is closed first to make room.
  std::chrono::milliseconds head_grace{500};
  // Whose forwarded fields name the client and its user (client_identity.h).
  ClientIdentityRules identity;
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

#endif  // HOST_NET_HTTP_SERVER_H_

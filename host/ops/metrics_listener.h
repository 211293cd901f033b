// A listener of its own for the metrics (--metrics-listen HOST:PORT): one
// thread that answers GET and HEAD /metrics with Metrics::Text() and
// anything else with 404, one request per connection, on Beast; /metrics
// under a Host that is none of |names| gets 421 (server_names.h).  A client
// has 10 s to send its request.  The destructor stops the thread and closes
// the listener and the connections.
#ifndef HOST_OPS_METRICS_LISTENER_H_
#define HOST_OPS_METRICS_LISTENER_H_

#include <memory>
#include <string>

#include "host/http/server_names.h"

namespace orvel {

class Metrics;

class MetricsListener {
 public:
  // Listens on |host|:|port| (0: any free port) and serves |metrics|, which
  // must outlive the listener, under |names|.  Null and |error| set when it
  // cannot listen.
  static std::unique_ptr<MetricsListener> Start(const std::string& host, int port, const Metrics& metrics,
                                                ServerNames names, int* bound_port, std::string* error);

  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;
  ~MetricsListener();

  struct State;

 private:
  explicit MetricsListener(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace orvel

#endif  // HOST_OPS_METRICS_LISTENER_H_

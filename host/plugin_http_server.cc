#include "host/plugin_http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "host/html_pages.h"
#include "host/plugin_library.h"
#include "host/request_exchange.h"
#include "host/server_log.h"

namespace orvel {
namespace {

// Matches every path, line breaks included.
constexpr const char* kAnyPath = "[\\s\\S]*";

// Connections that may wait for a worker before new ones are refused.
constexpr int kListenBacklog = 1024;

// A connection is served from its first to its last request by one worker
// thread, so the start of the request in progress is a per-thread value.
thread_local std::chrono::steady_clock::time_point t_request_start;
thread_local bool t_request_started = false;

// Headers that the host computes itself.
bool IsHostHeader(const std::string& name) {
  return strcasecmp(name.c_str(), "Content-Length") == 0 || strcasecmp(name.c_str(), "Transfer-Encoding") == 0 ||
         strcasecmp(name.c_str(), "Connection") == 0;
}

void SetPage(httplib::Response& response, int status, std::string page) {
  response.status = status;
  response.headers.erase("Content-Type");
  response.set_header("Content-Type", "text/html");
  response.body = std::move(page);
}

// The target with control characters made visible, for a one-line entry.
std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7f ? '?' : c);
  }
  return out;
}

}  // namespace

PluginHttpServer::PluginHttpServer(const PluginLibrary& plugin, ServerLog& log, int threads)
    : plugin_(plugin), log_(log) {
  const size_t workers = static_cast<size_t>(threads);
  http_.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  http_.set_tcp_nodelay(true);
  // SO_REUSEADDR alone: a restart may reuse a port left in TIME_WAIT, but a
  // port that another server listens on stays refused.
  http_.set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_socket_ = sock;
  });
  http_.set_read_timeout(kReadTimeoutSeconds, 0);
  http_.set_write_timeout(kWriteTimeoutSeconds, 0);
  http_.set_keep_alive_timeout(kKeepAliveTimeoutSeconds);
  http_.set_keep_alive_max_count(kKeepAliveMaxRequests);
  http_.set_payload_max_length(kMaxBodyBytes);

  http_.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    t_request_start = std::chrono::steady_clock::now();
    t_request_started = true;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Bodies are read here rather than by the library, which limits only a
  // body with a Content-Length and would take a chunked one of any size.
  // A body over the limit is read to its end all the same (and dropped),
  // so that the connection stays usable for the next request.
  auto serve = [this](const httplib::Request& request, httplib::Response& response) {
    Serve(request, request.body, response);
  };
  auto serve_with_body = [this](const httplib::Request& request, httplib::Response& response,
                                const httplib::ContentReader& read_body) {
    // Without either header an HTTP/1.1 request has no body; the library
    // would wait for the connection to close instead.
    if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
      Serve(request, std::string(), response);
      return;
    }
    std::string body;
    bool too_large = false;
    const bool complete = read_body([&body, &too_large](const char* data, size_t size) {
      if (too_large || size > kMaxBodyBytes - body.size()) {
        too_large = true;
        return true;
      }
      body.append(data, size);
      return true;
    });
    if (too_large || response.status == 413) {
      SetPage(response, 413,
              StatusPage(413, "The request body is larger than " + std::to_string(kMaxBodyBytes) + " bytes."));
    } else if (!complete) {
      SetPage(response, 400, StatusPage(400, "The request body could not be read."));
    } else {
      Serve(request, body, response);
    }
  };
  http_.Get(kAnyPath, serve);
  http_.Delete(kAnyPath, serve);  // the library limits its body: it is read only with a Content-Length
  http_.Options(kAnyPath, serve);
  http_.Post(kAnyPath, serve_with_body);
  http_.Put(kAnyPath, serve_with_body);
  http_.Patch(kAnyPath, serve_with_body);

  // Answers that the HTTP layer makes itself (413, 414, 400) get a page.
  http_.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        SetPage(response, response.status, StatusPage(response.status, ""));
        return httplib::Server::HandlerResponse::Handled;
      }));
  http_.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    SetPage(response, 500, StatusPage(500, "The request could not be served."));
  });
  http_.set_logger(
      [this](const httplib::Request& request, const httplib::Response& response) { LogAccess(request, response); });
}

bool PluginHttpServer::Bind(const std::string& host, int port, int* bound_port, std::string* error) {
  listen_socket_ = INVALID_SOCKET;
  errno = 0;
  int bound = -1;
  if (port == 0) {
    bound = http_.bind_to_any_port(host);
  } else if (http_.bind_to_port(host, port)) {
    bound = port;
  }
  const int bind_errno = errno;
  if (bound < 0) {
    *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " +
             (bind_errno != 0 ? std::strerror(bind_errno) : "the address cannot be used");
    return false;
  }
  // The HTTP library listens with a short backlog; a burst of clients
  // connecting at once would see dropped connection attempts.
  if (listen_socket_ != INVALID_SOCKET) ::listen(listen_socket_, kListenBacklog);
  *bound_port = bound;
  return true;
}

bool PluginHttpServer::Run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_requested_) {
      phase_ = Phase::kDone;
      return true;
    }
    phase_ = Phase::kServing;
  }
  const bool served = http_.listen_after_bind();
  bool stopped = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    phase_ = Phase::kDone;
    stopped = stop_requested_;
  }
  phase_changed_.notify_all();
  return served || stopped;
}

void PluginHttpServer::Stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  stop_requested_ = true;
  // The library's stop() only takes effect once its accept loop runs, so
  // wait for that (a few microseconds after Run() began) or for Run() to end.
  while (phase_ == Phase::kServing && !stop_sent_) {
    if (http_.is_running()) {
      http_.stop();
      stop_sent_ = true;
      break;
    }
    phase_changed_.wait_for(lock, std::chrono::milliseconds(1));
  }
}

void PluginHttpServer::Serve(const httplib::Request& request, const std::string& body,
                             httplib::Response& response) {
  RequestExchange exchange(request.method, request.target, request.get_header_value("Content-Type"), body);
  bool taken = false;
  try {
    taken = plugin_.ProcessRequest(exchange.block());
  } catch (...) {
    exchange.SendPage(500, StatusPage(500, "The plug-in failed on this request."));
    taken = true;
  }
  if (!taken) {
    SetPage(response, 404, StatusPage(404, "No plug-in serves this path."));
    return;
  }
  if (!exchange.answered()) {
    SetPage(response, 500, StatusPage(500, "The plug-in sent no answer."));
    return;
  }
  PluginAnswer answer = exchange.TakeAnswer();
  response.status = answer.status;
  for (auto& [name, value] : answer.headers) {
    if (!IsHostHeader(name)) response.set_header(name.c_str(), value);
  }
  response.body = std::move(answer.body);
}

void PluginHttpServer::LogAccess(const httplib::Request& request, const httplib::Response& response) {
  char duration[32] = "-";
  if (t_request_started) {
    const auto elapsed = std::chrono::steady_clock::now() - t_request_start;
    const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
    std::snprintf(duration, sizeof duration, "%.3fms", ms);
    t_request_started = false;
  }
  auto field = [](const std::string& text) { return text.empty() ? std::string("-") : Printable(text); };
  const std::string entry = field(request.remote_addr) + " " + field(request.method) + " " + field(request.target) +
                            " " + std::to_string(response.status) + " " + std::to_string(response.body.size()) + " " +
                            duration;
  log_.Write(entry);
}

}  // namespace orvel

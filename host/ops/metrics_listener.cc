/*
 * Serves the metrics over HTTP from one thread with its own io_context. Start opens, binds and
 * listens, queues the first accept and then starts the thread; Accept queues itself again after
 * each connection. A MetricsConnection keeps itself alive through the handlers of its pending
 * operation: it reads one request, writes one answer and is freed with its last handler. The
 * destructor stops the context and joins the thread before State is destroyed.
 */
#include "host/ops/metrics_listener.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <thread>

#include "host/ops/metrics.h"
#include "host/http/server_names.h"

namespace orvel {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Set once when the connection starts and not renewed, so the read and the write of the answer
// share it.
constexpr std::chrono::seconds kRequestTime{10};

// One connection: read one request, answer it, close.
class MetricsConnection : public std::enable_shared_from_this<MetricsConnection> {
 public:
  // Keeps references to the metrics and the names; both must outlive the connection. The names
  // belong to the listener's State.
  MetricsConnection(tcp::socket socket, const Metrics& metrics, const ServerNames& names)
      : stream_(std::move(socket)), metrics_(metrics), names_(names) {}

  // Needs an object already owned by a shared_ptr, or shared_from_this throws; hence a step apart
  // from the constructor.
  void Start() {
    parser_.header_limit(8192);
    // A request that announces a body fails the read, as do headers over the limit above.
    parser_.body_limit(0);
    stream_.expires_after(kRequestTime);
    http::async_read(stream_, buffer_, parser_,
                     [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                       // A failed, oversized or late request gets no answer: the handler lets go
                       // of the last reference and the socket closes.
                       if (!error) self->Answer();
                     });
  }

 private:
  void Answer() {
    const auto& request = parser_.get();
    const bool get = request.method() == http::verb::get || request.method() == http::verb::head;
    const auto target = request.target();
    // Ignores a query, so "/metrics?x=1" matches. Without a '?' find gives npos and substr keeps
    // the whole target; "/metrics/" does not match.
    const bool metrics = target.substr(0, target.find('?')) == "/metrics";
    answer_.version(request.version());
    answer_.keep_alive(false);
    const auto host = request[http::field::host];
    // The Host is checked only for requests that would get the metrics; the others get their 404
    // or 405 under any name. A missing Host is checked as an empty string.
    if (get && metrics && !names_.Names(std::string_view(host.data(), host.size()))) {
      answer_.result(http::status::misdirected_request);
      answer_.set(http::field::content_type, "text/plain; charset=utf-8");
      answer_.body() = "The metrics are served only under this server's names (--server-name): " +
                       names_.Describe() + ".\n";
    } else if (get && metrics) {
      answer_.result(http::status::ok);
      answer_.set(http::field::content_type, std::string(Metrics::kContentType));
      answer_.body() = metrics_.Text();
    } else {
      // The method decides first: POST gets 405 on any path, GET or HEAD on another path gets 404.
      answer_.result(get ? http::status::not_found : http::status::method_not_allowed);
      if (!get) answer_.set(http::field::allow, "GET, HEAD");
      answer_.set(http::field::content_type, "text/plain");
      answer_.body() = get ? "Only /metrics is served here.\n" : "GET or HEAD only.\n";
    }
    // Must come before the body is cleared. It sets Content-Length from the full text, so HEAD
    // reports the length that GET would have; the other way round it would report 0.
    answer_.prepare_payload();
    if (request.method() == http::verb::head) answer_.body().clear();
    // |self| keeps answer_ and the stream alive until the write ends. Its error is ignored because
    // the connection is over either way.
    http::async_write(stream_, answer_, [self = shared_from_this()](const boost::system::error_code&, size_t) {
      boost::system::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
  }

  // The stream, buffer, parser and answer are members because the asynchronous operations use them
  // after the starting call has returned.
  boost::beast::tcp_stream stream_;
  const Metrics& metrics_;
  const ServerNames& names_;
  boost::beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  http::response<http::string_body> answer_;
};

}  // namespace

struct MetricsListener::State {
  State(const Metrics& metrics_in, ServerNames names_in)
      : metrics(metrics_in), names(std::move(names_in)), acceptor(context) {}

  // Keeps one accept pending at a time. The handler holds a bare |this|, so State must outlive the
  // running context.
  void Accept() {
    acceptor.async_accept(context, [this](const boost::system::error_code& error, tcp::socket socket) {
      // Ends the chain when the acceptor is closed. After any other error there is no connection
      // to serve, but accepting goes on.
      if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!error) std::make_shared<MetricsConnection>(std::move(socket), metrics, names)->Start();
      Accept();
    });
  }

  const Metrics& metrics;
  const ServerNames names;
  // Declared after |names| and before |acceptor|: the acceptor needs it when built, and when State
  // is destroyed the context drops its connections while the names they refer to still exist.
  asio::io_context context{1};
  tcp::acceptor acceptor;
  std::thread thread;
};

// Each step runs only if those before it succeeded, so |failure| keeps the first error for the
// message. On failure no thread has been started.
std::unique_ptr<MetricsListener> MetricsListener::Start(const std::string& host, int port, const Metrics& metrics,
                                                        ServerNames names, int* bound_port, std::string* error) {
  auto state = std::make_unique<State>(metrics, std::move(names));
  boost::system::error_code failure;
  const auto address = asio::ip::make_address(host, failure);
  tcp::endpoint endpoint;
  if (!failure) {
    endpoint = tcp::endpoint(address, static_cast<unsigned short>(port));
    state->acceptor.open(endpoint.protocol(), failure);
  }
  // Has to be set before bind to take effect. On POSIX systems it lets a restarted server bind
  // while old connections on the port are still timing out.
  if (!failure) state->acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
  if (!failure) state->acceptor.bind(endpoint, failure);
  if (!failure) state->acceptor.listen(asio::socket_base::max_listen_connections, failure);
  if (failure) {
    *error = "--metrics-listen: cannot listen on " + host + ":" + std::to_string(port) + ": " + failure.message();
    if (failure == asio::error::address_in_use) {
      *error += "; another program listens there: stop it, or choose another port with --metrics-listen HOST:PORT";
    }
    return nullptr;
  }
  *bound_port = state->acceptor.local_endpoint().port();
  // Queued before the thread starts, because run() returns at once when the context has no work.
  state->Accept();
  // The unique_ptr is moved into the listener below, but the State stays at its address, so the
  // thread can use a plain pointer.
  State* const running = state.get();
  state->thread = std::thread([running] { running->context.run(); });
  return std::unique_ptr<MetricsListener>(new MetricsListener(std::move(state)));
}

MetricsListener::MetricsListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Once the thread has ended, the acceptor closes and the context drops the
// handlers it still holds, and with them the connections.
MetricsListener::~MetricsListener() {
  // Makes run() return although an accept is pending; without it the join would wait forever.
  state_->context.stop();
  state_->thread.join();
}

}  // namespace orvel

#include "tests/e2e/http_client.h"

#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace e2e {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

// A field that came with an empty value gives "" as well; has_header tells that from a missing
// one.
std::string Response::get_header_value(const std::string& name) const {
  for (const auto& [field, value] : headers) {
    if (SameName(field, name)) return value;
  }
  return "";
}

bool Response::has_header(const std::string& name) const { return header_count(name) > 0; }

int Response::header_count(const std::string& name) const {
  int count = 0;
  for (const auto& field : headers) count += SameName(field.first, name) ? 1 : 0;
  return count;
}

// The socket is built on the context, so the context must be declared first; it is then also
// destroyed last.
struct HttpClient::Connection {
  asio::io_context context;
  tcp::socket socket{context};
  boost::beast::flat_buffer buffer;
};

HttpClient::HttpClient(int port) : port_(port) {}
// Defined here because unique_ptr needs the complete Connection to delete it, and the header only
// declares it.
HttpClient::~HttpClient() = default;

Result HttpClient::Get(const std::string& target, const Headers& headers) { return Send("GET", target, headers, ""); }

Result HttpClient::Post(const std::string& target, const std::string& body, const std::string& content_type) {
  Headers headers;
  if (!content_type.empty()) headers.emplace_back("Content-Type", content_type);
  return Send("POST", target, headers, body);
}

Result HttpClient::Send(const std::string& method, const std::string& target, const Headers& headers,
                        const std::string& body, bool chunked) {
  http::request<http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
  for (const auto& [name, value] : headers) {
    if (boost::beast::iequals(name, "Host")) {
      request.set(http::field::host, value);  // in place of the address's own
    } else {
      request.insert(name, value);
    }
  }
  request.body() = body;
  if (chunked) {
    request.chunked(true);
  } else if (!body.empty() || method == "POST") {
    request.content_length(body.size());
  }

  // A kept connection that the server has closed meanwhile fails at once:
  // the request is then sent once more on a fresh connection.
  std::string failure;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool fresh = !connection_;
    if (fresh) {
      connection_ = std::make_unique<Connection>();
      boost::system::error_code error;
      connection_->socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)),
                                  error);
      if (error) {
        connection_.reset();
        return Result::Failure("connect: " + error.message());
      }
      timeval limit{30, 0};
      setsockopt(connection_->socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      setsockopt(connection_->socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    boost::system::error_code error;
    http::write(connection_->socket, request, error);
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    parser.skip(method == "HEAD");
    if (!error) http::read(connection_->socket, connection_->buffer, parser, error);
    if (error) {
      failure = error.message();
      connection_.reset();
      if (fresh) break;
      continue;
    }
    Response response;
    const auto& message = parser.get();
    response.status = static_cast<int>(message.result_int());
    for (const auto& field : message) response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    response.body = message.body();
    if (!message.keep_alive()) connection_.reset();
    return Result(std::move(response));
  }
  return Result::Failure(failure);
}

}  // namespace e2e

// A small blocking HTTP/1.1 client for the end-to-end tests, on Beast.
//
// It sends targets exactly as given (nothing is encoded), keeps its
// connection alive between requests and opens a new one when the server
// has closed it.  Every request waits at most 30 s for its answer.
#ifndef TESTS_E2E_HTTP_CLIENT_H_
#define TESTS_E2E_HTTP_CLIENT_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  int status = 0;
  Headers headers;
  std::string body;

  // The first value of the field (names compared without case), or "".
  std::string get_header_value(const std::string& name) const;
  bool has_header(const std::string& name) const;
  // How many times the field occurs.
  int header_count(const std::string& name) const;
};

// An answer, or what kept it from coming.
class Result {
 public:
  Result() = default;
  explicit Result(Response response) : response_(std::move(response)) {}
  static Result Failure(std::string error) {
    Result result;
    result.error_ = std::move(error);
    return result;
  }

  explicit operator bool() const { return response_.has_value(); }
  const Response* operator->() const { return &*response_; }
  const Response& operator*() const { return *response_; }
  const std::string& error() const { return error_; }

 private:
  std::optional<Response> response_;
  std::string error_;
};

class HttpClient {
 public:
  explicit HttpClient(int port);  // 127.0.0.1:|port|
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  Result Get(const std::string& target, const Headers& headers = {});
  Result Post(const std::string& target, const std::string& body = "", const std::string& content_type = "");
  // Any method; |chunked| sends the body with chunked transfer coding.  A
  // Host among |headers| replaces the address's own.
  Result Send(const std::string& method, const std::string& target, const Headers& headers,
              const std::string& body, bool chunked = false);

 private:
  struct Connection;
  int port_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace e2e

#endif  // TESTS_E2E_HTTP_CLIENT_H_

// Reads one HTTP/1.x request strictly, on Beast's parser, and keeps what
// the host needs of it.
//
// Beyond the parser's own checks it refuses, with the status to answer:
//   - a request line + header over max_head_bytes, or more than
//     max_header_lines header lines: 431;
//   - a request target over max_target_bytes: 414;
//   - two Content-Length lines (equal or not), a Content-Length that is not
//     one decimal number, Content-Length beside Transfer-Encoding, two
//     Transfer-Encoding lines, or a transfer coding other than "chunked":
//     400 (a body whose end the host and a proxy could see differently);
//   - no Host line on HTTP/1.1, or two Host lines: 400;
//   - Transfer-Encoding on HTTP/1.0: 400;
//   - body bytes that do not fit the shared body budget as they arrive: 503.
// After any of these the connection must be closed.
//
// A Content-Length over max_body_bytes is reported at the end of the head
// (declared_too_large()).  A chunked body that grows over max_body_bytes is
// read to its end and dropped (body_too_large()), so that the connection
// can go on after the 413; one over twice that is a parse error (413).
#ifndef HOST_HTTP_REQUEST_PARSER_H_
#define HOST_HTTP_REQUEST_PARSER_H_

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/http/answer_head.h"
#include "host/http/body_budget.h"
#include "host/http/client_identity.h"

namespace orvel {

struct HttpLimits {
  size_t max_head_bytes = 16u << 10;
  int max_header_lines = 100;
  size_t max_target_bytes = 8u << 10;
  size_t max_body_bytes = 8u << 20;
};

// What the host keeps of one request.
struct ParsedRequest {
  // The target as the client sent it (the access line), and as the plug-in
  // takes it (percent_escapes.h), decoded once when the target is set: the
  // router, the origin check, the metrics and the request block all read
  // this one copy.
  const std::string& target() const { return target_; }
  const std::string& plugin_target() const { return decoded_ ? *decoded_ : target_; }
  // plugin_target() up to its first "?" (decoding adds none).
  std::string_view plugin_path() const;
  void SetTarget(std::string target);

  std::string method;
  int version = 11;
  std::string content_type;
  std::string origin;
  std::string access_control_request_headers;
  std::string user_agent;
  std::string host;            // the first Host field
  std::string referer;         // the first Referer field
  std::string sec_fetch_site;  // the first Sec-Fetch-Site field (set by browsers)
  bool expects_continue = false;  // "Expect: 100-continue"
  HeaderFields headers;           // every header line, in order, as received
  // Who sent it (client_identity.h): set by the connection once the head
  // is read; empty before.
  ClientIdentity client;
  std::string body;
  BudgetHold body_hold;  // pays for |body| in the body budget

 private:
  std::string target_;
  std::optional<std::string> decoded_;  // only when |target_| holds an escape
};

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser(const HttpLimits& limits, BodyBudget* budget);

  ParsedRequest& request() { return request_; }

  // The status to answer after a parse error: one of the refusals above,
  // 431 or 413 for the parser's own limits, 400 for anything malformed.
  int RefusalStatus(const boost::system::error_code& error) const;

  // The body was longer than max_body_bytes and has been dropped.
  bool body_too_large() const { return body_too_large_; }

  // The request's Content-Length alone was over max_body_bytes.
  bool declared_too_large() const { return declared_too_large_; }

 private:
  using string_view = boost::beast::string_view;
  using field = boost::beast::http::field;
  using verb = boost::beast::http::verb;
  using error_code = boost::system::error_code;

  void Refuse(int status, error_code& ec);
  size_t TakeBody(string_view data, error_code& ec);

  void on_request_impl(verb method, string_view method_text, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(field name, string_view name_text, string_view value, error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length, error_code& ec) override;
  size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
  size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override;
  void on_finish_impl(error_code& ec) override;

  const HttpLimits& limits_;
  ParsedRequest request_;
  int refusal_ = 0;
  int header_lines_ = 0;
  int content_lengths_ = 0;
  bool content_length_valid_ = true;
  int transfer_encodings_ = 0;
  int hosts_ = 0;
  bool transfer_encoding_chunked_ = false;
  bool body_too_large_ = false;
  bool declared_too_large_ = false;
};

}  // namespace orvel

#endif  // HOST_HTTP_REQUEST_PARSER_H_

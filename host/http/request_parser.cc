#include "host/http/request_parser.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <utility>

#include "host/http/percent_escapes.h"

namespace orvel {
namespace {

namespace http = boost::beast::http;

// What a declared body reserves of memory before its bytes arrive.
constexpr std::uint64_t kFirstBodyReserve = 64u << 10;

boost::beast::string_view Trim(boost::beast::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool AllDigits(boost::beast::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A field read once: the first of its lines is the one taken.
void KeepFirst(std::string& field, boost::beast::string_view value) {
  if (field.empty()) field.assign(value.data(), value.size());
}

}  // namespace

std::string_view ParsedRequest::plugin_path() const {
  const std::string_view target = plugin_target();
  return target.substr(0, target.find('?'));
}

void ParsedRequest::SetTarget(std::string target) {
  target_ = std::move(target);
  // Most targets hold no escape: they are the plug-in's as they stand.
  if (target_.find('%') == std::string::npos) {
    decoded_.reset();
  } else {
    decoded_ = DecodeTargetForPlugin(target_);
  }
}

RequestParser::RequestParser(const HttpLimits& limits, BodyBudget* budget) : limits_(limits) {
  request_.body_hold = BudgetHold(budget);
  header_limit(static_cast<std::uint32_t>(limits.max_head_bytes));
  body_limit(static_cast<std::uint64_t>(limits.max_body_bytes) * 2);
}

int RequestParser::RefusalStatus(const boost::system::error_code& error) const {
  if (refusal_ != 0) return refusal_;
  if (error == http::error::header_limit) return 431;
  if (error == http::error::body_limit) return 413;
  return 400;
}

void RequestParser::Refuse(int status, error_code& ec) {
  refusal_ = status;
  ec = http::error::bad_value;
}

void RequestParser::on_request_impl(verb, string_view method_text, string_view target, int version, error_code& ec) {
  if (target.size() > limits_.max_target_bytes) return Refuse(414, ec);
  request_.method.assign(method_text.data(), method_text.size());
  request_.SetTarget(std::string(target.data(), target.size()));
  request_.version = version;
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) { ec = http::error::bad_version; }

void RequestParser::on_field_impl(field name, string_view name_text, string_view value, error_code& ec) {
  if (++header_lines_ > limits_.max_header_lines) return Refuse(431, ec);
  request_.headers.emplace_back(std::string(name_text.data(), name_text.size()),
                                std::string(value.data(), value.size()));
  switch (name) {
    case field::content_length:
      ++content_lengths_;
      content_length_valid_ = content_length_valid_ && AllDigits(Trim(value));
      break;
    case field::transfer_encoding:
      ++transfer_encodings_;
      transfer_encoding_chunked_ = boost::beast::iequals(Trim(value), "chunked");
      break;
    case field::host:
      ++hosts_;
      KeepFirst(request_.host, value);
      break;
    case field::content_type:
      KeepFirst(request_.content_type, value);
      break;
    case field::origin:
      KeepFirst(request_.origin, value);
      break;
    case field::access_control_request_headers:
      if (!request_.access_control_request_headers.empty()) request_.access_control_request_headers.append(", ");
      request_.access_control_request_headers.append(value.data(), value.size());
      break;
    case field::user_agent:
      KeepFirst(request_.user_agent, value);
      break;
    case field::referer:
      KeepFirst(request_.referer, value);
      break;
    case field::expect:
      request_.expects_continue = boost::beast::iequals(Trim(value), "100-continue");
      break;
    default:
      if (boost::beast::iequals(name_text, "Sec-Fetch-Site")) KeepFirst(request_.sec_fetch_site, value);
      break;
  }
}

void RequestParser::on_header_impl(error_code& ec) {
  // The end of a body must be the same for every reader of the request:
  // only one Content-Length of digits, or "chunked" alone.
  if (content_lengths_ > 1 || !content_length_valid_) return Refuse(400, ec);
  if (transfer_encodings_ > 0 && content_lengths_ > 0) return Refuse(400, ec);
  if (transfer_encodings_ > 1 || (transfer_encodings_ == 1 && !transfer_encoding_chunked_)) return Refuse(400, ec);
  // HTTP/1.0 has no transfer codings: a proxy of that version would frame
  // the body otherwise.
  if (transfer_encodings_ > 0 && request_.version < 11) return Refuse(400, ec);
  // One Host on HTTP/1.1, at most one before.
  if (hosts_ > 1 || (hosts_ == 0 && request_.version >= 11)) return Refuse(400, ec);
  const boost::optional<std::uint64_t> length = content_length();
  if (length && *length > limits_.max_body_bytes) {
    declared_too_large_ = true;
    body_too_large_ = true;
  }
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length, error_code&) {
  // Memory and budget are taken as the bytes arrive, not as they are
  // declared: a client that declares a large body and sends it slowly
  // holds only what it has sent.
  if (!content_length || declared_too_large_) return;
  request_.body.reserve(static_cast<size_t>(std::min<std::uint64_t>(*content_length, kFirstBodyReserve)));
}

size_t RequestParser::TakeBody(string_view data, error_code& ec) {
  if (body_too_large_) return data.size();
  if (data.size() > limits_.max_body_bytes - request_.body.size()) {
    body_too_large_ = true;
    request_.body.clear();
    request_.body.shrink_to_fit();
    request_.body_hold.Release();
    return data.size();
  }
  if (!request_.body_hold.Grow(data.size())) {
    Refuse(503, ec);
    return 0;
  }
  request_.body.append(data.data(), data.size());
  return data.size();
}

size_t RequestParser::on_body_impl(string_view body, error_code& ec) { return TakeBody(body, ec); }

void RequestParser::on_chunk_header_impl(std::uint64_t, string_view, error_code&) {}

size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  return TakeBody(body, ec);
}

void RequestParser::on_finish_impl(error_code&) {}

}  // namespace orvel

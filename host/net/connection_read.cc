// Reading a request: the first byte, the head, then the body piece by piece.
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "host/net/connection.h"
#include "host/ops/server_log.h"

namespace orvel {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// A connection's buffer that grew past this for a large request is given
// back once it is empty.
constexpr size_t kKeptBufferBytes = 64u << 10;
// At most this much is read at once while the head arrives.
constexpr size_t kHeadReadBytes = 16u << 10;

// The end of the head in |bytes| (the offset past its empty line), or 0.
size_t HeadEnd(std::string_view bytes) {
  const size_t end = bytes.find("\r\n\r\n");
  return end == std::string_view::npos ? 0 : end + 4;
}

// A header line continued on the next line (obs-fold): a line break
// followed by a blank, anywhere in the head.  A proxy that does not unfold
// it would see other fields than this server does.
bool HasFoldedLine(std::string_view head) {
  for (size_t at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size(); at = head.find('\n', at + 1)) {
    if (head[at + 1] == ' ' || head[at + 1] == '\t') return true;
  }
  return false;
}

std::string_view Readable(const boost::beast::flat_buffer& buffer) {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

}  // namespace

void Connection::BeginRequest(bool first) {
  if (buffer_.size() == 0 && buffer_.capacity() > kKeptBufferBytes) buffer_.shrink_to_fit();
  parser_.emplace(server_.limits.http, &server_.body_budget);
  parser_->eager(false);
  // A new connection's head and a pipelined one are due now; a kept-alive
  // connection waits for its first byte.
  if (first || buffer_.size() > 0) {
    phase_ = Phase::kHead;
    Arm(server_.limits.head_timeout);
    EnterHead();
    ReadHead();
    return;
  }
  phase_ = Phase::kIdle;
  Arm(server_.limits.idle_timeout);
  EnterIdle();
  ReadFirstBytes();
}

// Between requests the first bytes go straight into the buffer, where the
// head's parse takes them: one operation, not a readiness wait and a read.
void Connection::ReadFirstBytes() {
  socket_.async_read_some(buffer_.prepare(boost::beast::read_size(buffer_, kHeadReadBytes)),
                          [self = shared_from_this()](const error_code& error, size_t bytes) {
                            self->OnFirstBytes(error, bytes);
                          });
}

void Connection::OnFirstBytes(const error_code& error, size_t bytes) {
  if (phase_ != Phase::kIdle) return;
  if (error) return Close();
  buffer_.commit(bytes);
  LeaveIdle();
  phase_ = Phase::kHead;
  Arm(server_.limits.head_timeout);
  EnterHead();
  ReadHead();
}

// Parses what the buffer holds and reads more until the head is whole.
// The head is parsed only once its empty line is there, so that it can be
// checked as it came before the parser sees it.
void Connection::ReadHead() {
  // Empty lines before a request line are skipped, as clients may send a
  // line end after a body.
  if (!parser_->got_some()) {
    std::string_view bytes = Readable(buffer_);
    size_t skip = 0;
    while (skip < bytes.size() && (bytes[skip] == '\r' || bytes[skip] == '\n')) ++skip;
    buffer_.consume(skip);
  }
  const std::string_view bytes = Readable(buffer_);
  const size_t end = HeadEnd(bytes);
  if (end > 0) {
    if (HasFoldedLine(bytes.substr(0, end))) return Refuse(400, "A header line is folded.");
    error_code error;
    const size_t used = parser_->put(buffer_.data(), error);
    buffer_.consume(used);
    if (error) return OnReadFailed(error);
    if (parser_->is_header_done()) return OnHeadDone();
  } else if (bytes.size() > server_.limits.http.max_head_bytes) {
    return Refuse(431, "The request head is too large.");
  }
  socket_.async_read_some(buffer_.prepare(boost::beast::read_size(buffer_, kHeadReadBytes)),
                          [self = shared_from_this()](const error_code& error, size_t bytes_read) {
                            if (self->phase_ != Phase::kHead) return;
                            if (error) return self->Close();
                            self->buffer_.commit(bytes_read);
                            self->ReadHead();
                          });
}

void Connection::OnHeadDone() {
  LeaveHead();
  ParsedRequest& request = parser_->request();
  request.client = server_.limits.identity.Identify(remote_, request.headers);
  phase_ = Phase::kBody;
  body_started_ = Clock::now();
  // A body declared too large is refused before it is sent, and the
  // connection closes: reading megabytes only to drop them helps no one.
  if (parser_->declared_too_large()) return Refuse(413, BodyLimitText());
  if (parser_->is_done()) return Dispatch();
  ArmBodyDeadline();
  if (request.expects_continue) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](const error_code& error, size_t) {
                        if (self->phase_ != Phase::kBody) return;
                        if (error) return self->Close();
                        self->ReadBody();
                      });
    return;
  }
  ReadBody();
}

void Connection::ReadBody() {
  http::async_read_some(socket_, buffer_, *parser_,
                        [self = shared_from_this()](const error_code& error, size_t) { self->OnBodyRead(error); });
}

void Connection::OnBodyRead(const error_code& error) {
  if (phase_ != Phase::kBody) return;
  if (error) return OnReadFailed(error);
  if (parser_->is_done()) return Dispatch();
  ArmBodyDeadline();
  ReadBody();
}

void Connection::OnReadFailed(const error_code& error) {
  if (error.category() == http::make_error_code(http::error::bad_value).category() &&
      error != http::error::end_of_stream && error != http::error::partial_message) {
    return Refuse(parser_->RefusalStatus(error), "The request could not be read.");
  }
  Close();  // the client hung up or the connection failed
}

// No pause over body_timeout, and the whole body within body_timeout plus
// its bytes at body_min_rate: a client that trickles a body slower than
// that is cut off as one that stops.
void Connection::ArmBodyDeadline() {
  const Clock::time_point now = Clock::now();
  Clock::time_point deadline = now + server_.limits.body_timeout;
  if (server_.limits.body_min_rate > 0) {
    const double arrived = static_cast<double>(parser_->request().body.size());
    const auto allowed = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(arrived / static_cast<double>(server_.limits.body_min_rate)));
    deadline = std::min(deadline, body_started_ + server_.limits.body_timeout + allowed);
  }
  ArmAt(deadline);
}

std::string Connection::BodyLimitText() const {
  return "The request body is larger than " + std::to_string(server_.limits.http.max_body_bytes) + " bytes.";
}

// Answers |status| with the host's page and closes the connection.
void Connection::Refuse(int status, std::string_view detail) {
  Disarm();
  error_code ignored;
  socket_.cancel(ignored);  // a read in flight ends; its handler sees another phase
  auto request = std::make_shared<ParsedRequest>(std::move(parser_->request()));
  request_complete_ = Clock::now();
  HostAnswer answer = server_.router.Page(request.get(), status, detail);
  answer.close = true;
  Finish(std::move(request), std::move(answer), false);
}

}  // namespace orvel

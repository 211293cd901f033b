// Sending an answer on the I/O thread, then the next request or the
// close; the deadlines; the idle list.  The socket is non-blocking: the
// answer's pieces go out as far as the socket takes them (answer_writer.h),
// and a wait for the socket's readiness resumes them.  No thread ever
// waits for a client.
#include <algorithm>
#include <boost/asio/post.hpp>

#include "host/net/answer_writer.h"
#include "host/ops/access_log.h"
#include "host/net/connection.h"
#include "host/ops/metrics.h"
#include "host/net/send_progress.h"

namespace orvel {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// How long a closing connection keeps reading (and dropping) what the
// client still sends, so that its last answer is not lost to a reset.
constexpr std::chrono::milliseconds kLingerTime{2000};
// The bytes one connection sends before the others on its thread get their
// turn: a client that takes a large answer fast, or a slow one whose
// socket has room for a lot at once, never holds the thread for longer
// than copying this much.
constexpr std::uint64_t kSendTurn = 256 * 1024;
}  // namespace

Connection::Connection(HttpServer::State& server, IoThread& io, tcp::socket socket, std::string remote)
    : server_(server), io_(io), socket_(std::move(socket)), remote_(std::move(remote)), timer_(io.context) {
  error_code ignored;
  socket_.non_blocking(true, ignored);
  // The kernel holds at most a turn of bytes not yet sent: the rest of an
  // answer stays in the server's accounts, and the socket is writable as
  // soon as the client has taken some.
  LimitUnsentBytes(socket_.native_handle(), static_cast<int>(kSendTurn));
}

Connection::~Connection() = default;

void Connection::Start() { BeginRequest(true); }

void Connection::OnStop() {
  stopping_ = true;
  // Between requests, or connected and silent so far.
  if (phase_ == Phase::kIdle || (phase_ == Phase::kHead && buffer_.size() == 0 && !parser_->got_some())) Close();
}

void Connection::OnGraceOver() {
  if (phase_ != Phase::kWorking) Close();
}

void Connection::CloseIfIdle() {
  if (phase_ == Phase::kIdle) Close();
}

void Connection::CloseIfHeadLate(std::int64_t before) {
  if (phase_ == Phase::kHead && head_entry_ && (*head_entry_)->since <= before) Close();
}

// An answer ready after the stop grace (of a call that was under way) has
// a grace of its own and no more.
void Connection::Send(Outgoing answer) {
  LeaveHead();  // a refusal of the head
  out_ = std::move(answer);
  phase_ = Phase::kSending;
  if (out_.body.empty()) return AnswerSent();  // a worker wrote it whole
  send_cutoff_ = io_.grace_over ? Clock::now() + server_.limits.stop_grace : Clock::time_point::max();
  StartSendWindow();
  SendSome();
}

void Connection::StartSendWindow() {
  window_acknowledged_ = BytesAcknowledged(socket_.native_handle());
  wrote_in_window_ = false;
  ArmAt(std::min(Clock::now() + server_.limits.send_timeout, send_cutoff_));
}

// A client is measured by what it took, not by what the server could
// write: a socket's queue may have no room for long while a slow client
// reads steadily from it.  One that took less than send_min_rate over the
// window (and always one that took nothing) is closed.
void Connection::OnSendWindowOver() {
  if (Clock::now() >= send_cutoff_) return Close();
  const std::optional<std::uint64_t> acknowledged = BytesAcknowledged(socket_.native_handle());
  bool kept_up = wrote_in_window_;  // when the kernel does not say
  if (acknowledged && window_acknowledged_) {
    const std::uint64_t taken = *acknowledged - *window_acknowledged_;
    const auto window_ms = static_cast<std::uint64_t>(server_.limits.send_timeout.count());
    kept_up = taken > 0 && taken >= server_.limits.send_min_rate * window_ms / 1000;
  }
  if (!kept_up) return Close();
  StartSendWindow();
}

// Sends from the front of the answer until the socket takes no more (then
// waits for it), a turn's bytes have gone (then the thread's other
// connections go first, and this one after them), or the answer is out.
void Connection::SendSome() {
  bool progressed = false;
  switch (WriteWithoutWaiting(socket_.native_handle(), out_.body, &out_.sent_in_piece, &progressed, kSendTurn)) {
    case WriteOutcome::kDone:
      out_.done_at = Clock::now();
      return AnswerSent();
    case WriteOutcome::kFailed:
      return Close();
    case WriteOutcome::kTurnOver:
      wrote_in_window_ = true;
      asio::post(io_.context, [self = shared_from_this()] {
        if (self->phase_ == Phase::kSending) self->SendSome();
      });
      return;
    case WriteOutcome::kWouldBlock:
      break;
  }
  if (progressed) wrote_in_window_ = true;
  socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const error_code& error) {
    if (self->phase_ != Phase::kSending) return;
    if (error) return self->Close();
    self->SendSome();
  });
}

void Connection::EndRequest() {
  if (!out_.request) return;
  const std::uint64_t left = out_.body.size() - std::min(out_.body.size(), out_.sent_in_piece);
  const std::uint64_t sent = out_.total_bytes - std::min(out_.total_bytes, left);
  const std::uint64_t body_sent = sent > out_.head_bytes ? sent - out_.head_bytes : 0;
  const Clock::time_point end = out_.done_at != Clock::time_point{} ? out_.done_at : Clock::now();
  const std::chrono::duration<double> time = end - request_complete_;
  const ParsedRequest& request = *out_.request;
  const std::string& client = request.client.address.empty() ? remote_ : request.client.address;
  server_.access.Write({client, request, out_.status, body_sent, time, out_.outcome});
  if (server_.metrics != nullptr) {
    server_.metrics->CountAnswer(MetricsMethodOf(request.method), out_.family, out_.status, body_sent, time.count());
    if (out_.outcome.error) server_.metrics->CountCommandError(out_.family, out_.outcome.position);
  }
  out_.request.reset();
}

void Connection::AnswerSent() {
  EndRequest();
  out_.body.Clear();
  // A stop that came while the answer was being written ends the
  // connection too: it was not between requests when the stop looked.
  if (!out_.keep_alive || stopping_) return Linger();
  BeginRequest(false);
}

// Ends the sending side, then drops what the client still sends until it
// closes or kLingerTime has passed.
void Connection::Linger() {
  phase_ = Phase::kLingering;
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  Arm(kLingerTime);
  Drain();
}

void Connection::Drain() {
  socket_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](const error_code& error, size_t) {
    if (self->phase_ != Phase::kLingering) return;
    if (error) return self->Close();
    self->Drain();
  });
}

void Connection::Close() {
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kClosed;
  // The slot goes back first: a connection that is closing is never
  // counted at the limit once it has left the idle list.
  server_.ConnectionClosing(remote_);
  LeaveIdle();
  LeaveHead();
  Disarm();
  ++timer_generation_;
  timer_waiting_ = false;
  timer_.cancel();
  error_code ignored;
  socket_.close(ignored);
  server_.ResumeAccepting();
  EndRequest();
  // The answer's memory and files go now, not when the last handler does.
  out_.body.Clear();
  parser_.reset();
  io_.connections.erase(this);
  io_.open.fetch_sub(1, std::memory_order_relaxed);
  if (io_.stopping && io_.connections.empty()) io_.grace.cancel();
}

// The idle list stays in the order the connections went idle, each from
// when its answer's last byte went out: an answer that a worker wrote a
// while before its thread got to it goes before the ones put on since, so
// that the one idle the longest is the one closed to make room.
void Connection::EnterIdle() {
  const Clock::time_point since = out_.done_at == Clock::time_point{} ? Clock::now() : out_.done_at;
  const std::int64_t ticks = since.time_since_epoch().count();
  auto at = io_.idle.end();
  while (at != io_.idle.begin() && std::prev(at)->since > ticks) --at;
  idle_entry_ = io_.idle.insert(at, IdleEntry{weak_from_this(), ticks});
  server_.idle_connections.fetch_add(1, std::memory_order_relaxed);
  server_.ConnectionIdle();
}

// Connections begin to wait in time order on their thread: the list
// stays oldest first by appending.
void Connection::EnterHead() {
  if (head_entry_) return;
  const std::int64_t now = Clock::now().time_since_epoch().count();
  head_entry_ = io_.heads.insert(io_.heads.end(), IdleEntry{weak_from_this(), now});
}

void Connection::LeaveHead() {
  if (!head_entry_) return;
  io_.heads.erase(*head_entry_);
  head_entry_.reset();
}

void Connection::LeaveIdle() {
  if (!idle_entry_) return;
  io_.idle.erase(*idle_entry_);
  idle_entry_.reset();
  server_.idle_connections.fetch_sub(1, std::memory_order_relaxed);
}

void Connection::Arm(std::chrono::milliseconds after) { ArmAt(Clock::now() + after); }

void Connection::ArmAt(Clock::time_point deadline) {
  deadline_ = deadline;
  if (!timer_waiting_ || deadline_ < timer_expiry_) WaitUntilDeadline();
}

// No deadline until the next Arm; a wait in flight finds none and ends.
void Connection::Disarm() { deadline_ = Clock::time_point::max(); }

void Connection::WaitUntilDeadline() {
  // Setting the expiry aborts a wait in flight; its handler sees an older
  // generation and does nothing.
  const unsigned generation = ++timer_generation_;
  timer_waiting_ = true;
  timer_expiry_ = deadline_;
  timer_.expires_at(deadline_);
  timer_.async_wait([self = shared_from_this(), generation](const error_code& error) {
    if (generation != self->timer_generation_) return;
    self->timer_waiting_ = false;
    if (error || self->phase_ == Phase::kClosed || self->deadline_ == Clock::time_point::max()) return;
    if (self->deadline_ > Clock::now()) return self->WaitUntilDeadline();
    self->Disarm();
    self->OnTimeout();
  });
}

void Connection::OnTimeout() {
  switch (phase_) {
    case Phase::kHead:
      return Refuse(408, "The request head did not arrive in time.");
    case Phase::kBody:
      return Refuse(408, "The request body did not arrive in time.");
    case Phase::kSending:
      return OnSendWindowOver();
    case Phase::kIdle:
    case Phase::kLingering:
      return Close();
    case Phase::kWorking:
    case Phase::kClosed:
      return;
  }
}

}  // namespace orvel
